/*
 * Builds the shader programs from one text file split into sections, with program j taking
 * sections 2j and 2j+1. load compiles and links each pair, binds the three vertex attributes to
 * the stream slots and keeps uniform locations per program. use switches programs by name and
 * remembers the current index to skip redundant glUseProgram calls. destroy frees everything, and
 * load calls it itself before reloading.
 */
#include "render/shader_programs.h"

#include "core/log.h"
#include "render/gl.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace {

void write_info_log(GLuint object, bool program)
{
    GLint length = 0;
    if(program)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    // The reported length counts the terminator, so 1 or less means an empty log.
    if(length <= 1) return;
    std::vector<char> text(size_t(length) + 1, '\0');
    if(program)
        glGetProgramInfoLog(object, length, nullptr, text.data());
    else
        glGetShaderInfoLog(object, length, nullptr, text.data());
    if(text[0] == '\0') return;
    kt_log << text.data() << "\n";
}

GLuint compile(GLenum type, const std::string& source)
{
    const GLuint shader = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    write_info_log(shader, false);
    // The shader is returned even if compiling failed; the failure shows only in the log and in
    // the later link status.
    return shader;
}

} // namespace

void ktProgramSet::destroy()
{
    for(int i = 0; i < count_; ++i)
    {
        if(program_[i]) glDeleteProgram(program_[i]);
        if(vertex_[i]) glDeleteShader(vertex_[i]);
        if(fragment_[i]) glDeleteShader(fragment_[i]);
        program_[i] = vertex_[i] = fragment_[i] = 0;
        uniforms_[i] = Uniforms{};
    }
    count_ = 0;
    current_ = -1;
}

void ktProgramSet::load(const std::string& path)
{
    destroy();
    std::ifstream file(path, std::ios::binary);
    // An unreadable file leaves the set empty, since destroy has already run.
    if(!file) return;
    std::stringstream text;
    text << file.rdbuf();
    const std::vector<std::string> sections = split_program_file(text.str());
    const int programs = program_count(sections.size());
    for(int j = 0; j < programs; ++j)
    {
        vertex_[j] = compile(GL_VERTEX_SHADER, sections[size_t(2 * j)]);
        fragment_[j] = compile(GL_FRAGMENT_SHADER, sections[size_t(2 * j + 1)]);
        const GLuint p = glCreateProgram();
        glAttachShader(p, vertex_[j]);
        glAttachShader(p, fragment_[j]);
        // Locations must be bound before linking; 0, 1 and 2 match the three vertex streams the
        // renderer enables.
        glBindAttribLocation(p, 0, "inPosition");
        glBindAttribLocation(p, 1, "inUv");
        glBindAttribLocation(p, 2, "inColour");
        glLinkProgram(p);
        write_info_log(p, true);
        GLint linked = GL_FALSE;
        glGetProgramiv(p, GL_LINK_STATUS, &linked);
        program_[j] = p;
        if(!linked)
        {
            // Kept out of use: drawing with it would be an error on every batch.
            glDeleteProgram(p);
            program_[j] = 0;
        }
        else
        {
            uniforms_[j].diffuse_tex = glGetUniformLocation(p, "diffuseTex");
            uniforms_[j].fog_colour = glGetUniformLocation(p, "fogColour");
            uniforms_[j].texture_dimensions_inv = glGetUniformLocation(p, "textureDimensionsInv");
        }
    }
    count_ = programs;
}

bool ktProgramSet::use(const char* name)
{
    const int index = program_index(name);
    // A failed lookup also clears current_, so the next successful use issues glUseProgram.
    if(index >= count_ || !program_[index])
    {
        current_ = -1;
        return false;
    }
    if(current_ != index) glUseProgram(program_[index]);
    current_ = index;
    return true;
}
