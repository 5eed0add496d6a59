/*
 * Keeps the texture table and makes, fills and deletes the GL objects behind a ktTexture.
 * create_texture_objects always deletes first, so it can be called again after the size, divisor
 * or format changes, and upload_texture writes into whatever texture it made.
 */
#include "render/texture.h"

#include "core/log.h"
#include "render/gl.h"

uint32_t ktTextureTable::add(ktTexture* texture)
{
    // Index 0 is never handed out, so a table_index of 0 always means the texture is not in the
    // table.
    for(uint32_t i = 1; i < kCapacity; ++i)
    {
        if(entries_[i]) continue;
        entries_[i] = texture;
        texture->table_index = i;
        return i;
    }
    return 0;
}

void ktTextureTable::remove(ktTexture* texture)
{
    // The slot is cleared only if it still holds this texture, so removing a texture twice, or one
    // never added, leaves other entries alone.
    if(texture->table_index < kCapacity && entries_[texture->table_index] == texture)
        entries_[texture->table_index] = nullptr;
    texture->table_index = 0;
}

std::vector<uint32_t> make_noise_texels(int (*next)())
{
    std::vector<uint32_t> texels(128 * 128);
    for(uint32_t& t : texels)
    {
        const uint32_t m = uint32_t(next());
        const uint32_t o = uint32_t(next());
        t = (((m ^ (o >> 16)) << 16) & 0x00FFFFFF) | (o & 0xFFFF) | (((o >> 24) ^ (m >> 8)) << 24);
    }
    return texels;
}

void delete_texture_objects(ktTexture& t)
{
    if(t.gl_texture) glDeleteTextures(1, &t.gl_texture);
    if(t.gl_framebuffer) glDeleteFramebuffers(1, &t.gl_framebuffer);
    if(t.gl_depth) glDeleteRenderbuffers(1, &t.gl_depth);
    t.gl_texture = t.gl_framebuffer = t.gl_depth = 0;
}

void create_texture_objects(ktTexture& t)
{
    delete_texture_objects(t);
    // A divisor of 0 counts as 1; a 1024 x 512 texture with divisor 2 gets a 512 x 256 GL texture.
    const uint32_t d = t.applied_divisor ? t.applied_divisor : 1;
    const GLsizei w = GLsizei(t.width / int32_t(d));
    const GLsizei h = GLsizei(t.height / int32_t(d));
    GLint internal = GL_RGBA8;
    GLenum format = GL_RGBA;
    // Format 0 asks for unsized RGBA, 1 for RGB data and storage, and anything else keeps sized
    // RGBA8.
    if(t.format == 0)
        internal = GL_RGBA;
    else if(t.format == 1)
        internal = GL_RGB, format = GL_RGB;

    glGenTextures(1, &t.gl_texture);
    glBindTexture(GL_TEXTURE_2D, t.gl_texture);
    glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Only a logical size of exactly 128 x 128, the size of the noise pattern, repeats; every
    // other texture clamps at its edges.
    const GLint wrap = (t.width == 128 && t.height == 128) ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);

    if(t.render_target)
    {
        glGenFramebuffers(1, &t.gl_framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, t.gl_framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.gl_texture, 0);
        if(t.has_depth)
        {
            glGenRenderbuffers(1, &t.gl_depth);
            glBindRenderbuffer(GL_RENDERBUFFER, t.gl_depth);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, t.gl_depth);
        }
        const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        if(status != GL_FRAMEBUFFER_COMPLETE) kt_log << "FRAME BUFFER ERROR\n" << uint32_t(status) << "\n";
        // Unbinding here sends later drawing back to the default frame buffer; the new texture
        // stays bound.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
}

void upload_texture(const ktTexture& t, int x, int y, int w, int h, const void* rgba)
{
    // A texture without a GL object takes no pixels.
    if(!t.gl_texture) return;
    glBindTexture(GL_TEXTURE_2D, t.gl_texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
}
