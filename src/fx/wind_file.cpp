// The wind file ("MW_WND"): nine packed solver parameters.

#include "fx/fluid.h"

#include "core/log.h"
#include "fx/fx_files.h"

#include <algorithm>

namespace {

constexpr uint16_t kWindVersion = 2;

// The file order of the nine parameters. Changing it shifts which value each stored float lands
// in.
float ktFluidParameters::*const kParameterOrder[9] = {
    &ktFluidParameters::velocity_diffusion,    &ktFluidParameters::pressure_diffusion,
    &ktFluidParameters::velocity_friction_a,   &ktFluidParameters::velocity_friction_b,
    &ktFluidParameters::velocity_friction_c,   &ktFluidParameters::vorticity,
    &ktFluidParameters::pressure_acceleration, &ktFluidParameters::velocity_advection,
    &ktFluidParameters::pressure_advection,
};

} // namespace

std::vector<uint8_t> kt_wind_file_bytes(const ktFluidParameters& p)
{
    BitStream s;
    uint32_t length = 0;
    // Once to learn the size, then for real.
    for(int pass = 0; pass < 2; ++pass)
    {
        s.reset();
        s.set_counting_only(pass == 0);
        kt_fx_write_magic(s, "MW_WND");
        s.write_u16(kWindVersion);
        // This is 0 on the first pass; the second pass writes the byte length the first pass
        // counted.
        s.write_u32(length);
        for(const auto member : kParameterOrder) kt_fx_write_packed(s, p.*member);
        length = s.byte_length();
    }
    return std::vector<uint8_t>(s.data(), s.data() + s.byte_length());
}

bool kt_parse_wind_file(const uint8_t* bytes, size_t size, ktFluidParameters& out)
{
    BitStream s(const_cast<uint8_t*>(bytes), uint32_t(std::min<size_t>(size, UINT32_MAX)));
    if(!kt_fx_read_magic(s, "MW_WND"))
    {
        kt_log << "Wind data invalid!\n";
        return false;
    }
    // Only version 2 is accepted.
    if(kt_fx_bits_left(s) < 16 || s.read_u16() != kWindVersion)
    {
        kt_log << "Wind data out of date!.\n";
        return false;
    }
    // Room for the 32-bit length plus nine floats counted at 32 bits each, 320 bits in all, is
    // checked before anything is read.
    if(kt_fx_bits_left(s) < 32 + 9 * 32)
    {
        kt_log << "Wind data invalid!\n";
        return false;
    }
    s.read_u32(); // file length
    // Starting from a copy of out keeps any fields not in the list as they were.
    ktFluidParameters p = out;
    for(const auto member : kParameterOrder) p.*member = kt_fx_read_packed(s);
    out = p;
    return true;
}
