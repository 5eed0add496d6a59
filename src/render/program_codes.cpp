/*
 * Turns a program code into the settings of its batch. Each case starts from the ktProgramCodeInfo
 * defaults (no program change, nearest filter, depth test on, no opaque depth writes, main target,
 * drawing) and sets only the fields that differ.
 */
#include "render/program_codes.h"

#include "render/quad.h"

ktProgramCodeInfo program_code_info(uint8_t code)
{
    using F = ktTextureFilter;
    ktProgramCodeInfo info;
    switch(code)
    {
    case kCodeFlatColour:
        info.program = "FlatColour";
        info.filter = F::none;
        info.depth_write_opaque = true;
        break;
    case kCodeMain:
        info.program = "Main";
        info.filter = F::linear;
        info.depth_write_opaque = true;
        break;
    // This keeps the default nearest filter, which is the only difference from kCodeMain.
    case kCodeMainNoFilter:
        info.program = "MainNoFilter";
        info.depth_write_opaque = true;
        break;
    // PlainQuad keeps every default but the program, so even its opaque quads write no depth.
    case kCodePlainQuad: info.program = "PlainQuad"; break;
    case kCodeDitheredGradient:
        info.program = "DitheredGradient";
        info.screen_noise_scale = true;
        break;
    // Trail markers bound the trail sprites between them and are skipped as batches.
    case kCodeTrailBegin:
    case kCodeTrailEnd: info.draws = false; break;
    case kCodeTrailSprite:
        info.program = "MainTrail";
        info.filter = F::linear;
        break;
    case kCodeGlass:
        info.program = "Glass";
        info.filter = F::linear;
        break;
    case kCodeBlurX:
        info.program = "BlurX";
        info.filter = F::linear;
        info.depth_test = false;
        info.target = ktDrawTarget::half;
        break;
    // Diffuse keeps the nearest filter.
    case kCodeDiffuse:
        info.program = "Diffuse";
        info.depth_test = false;
        info.target = ktDrawTarget::window;
        break;
    // An unknown code, such as 3, draws with whatever program is current.
    default: break;
    }
    return info;
}
