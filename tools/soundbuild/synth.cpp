/*
 * Turns a text description into stereo 16-bit PCM. synthesize first reads every directive into
 * settings and lists of Tone and Voice, returning early with only an error on bad input. It then
 * mixes each tone, and each note of each voice, into two double buffers through add_note, which
 * draws samples from oscillate and one shared Noise. An optional one-pole low-pass runs over the
 * mix before gain, clamping and interleaving into result.pcm.
 */
#include "synth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <vector>

namespace {

enum class Wave {
    sine,
    square,
    saw,
    triangle,
    noise
};

// One tone line: a single struck partial at an absolute start time; it is never wrapped, so
// anything past the end is cut off.
struct Tone {
    Wave wave = Wave::sine;
    double from = 440, to = 440, amp = 0.5, start = 0, attack = 0.005, decay = 0.2, pan = 0;
};

// One voice line of the looping pattern; the note at index s starts s step lengths into the sound.
struct Voice {
    Wave wave = Wave::sine;
    double amp = 0.3, attack = 0.005, decay = 0.3, pan = 0;
    std::vector<double> notes; // Hz per step, 0 for nothing new
};

// Exact, case-sensitive match against the five names; on no match, out is left untouched.
bool parse_wave(const std::string& name, Wave& out)
{
    static const std::pair<const char*, Wave> table[] = {{"sine", Wave::sine},
                                                         {"square", Wave::square},
                                                         {"saw", Wave::saw},
                                                         {"triangle", Wave::triangle},
                                                         {"noise", Wave::noise}};
    for(const auto& [n, w] : table)
        if(name == n)
        {
            out = w;
            return true;
        }
    return false;
}

// "A4" is 440 Hz; sharps with '#', flats with 'b'.
bool parse_note(const std::string& text, double& hz)
{
    // A lone '-' is a rest; its 0 Hz makes synthesize skip that step.
    if(text == "-")
    {
        hz = 0;
        return true;
    }
    static const int semitones[7] = {9, 11, 0, 2, 4, 5, 7}; // A B C D E F G
    // n counts semitones above C. 'A4' gives midi (4 + 1) * 12 + 9 = 69, so exactly 440 Hz; 'C#4'
    // gives midi 61 and 440 * 2^(-8/12) ≈ 277.2 Hz.
    if(text.size() < 2 || text[0] < 'A' || text[0] > 'G') return false;
    int n = semitones[text[0] - 'A'];
    size_t at = 1;
    if(text[at] == '#')
        n++, at++;
    else if(text[at] == 'b')
        n--, at++;
    if(at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return false;
    // stoi reads only the leading digits, so 'A4x' parses as A4.
    const int octave = std::stoi(text.substr(at));
    const int midi = (octave + 1) * 12 + n;
    hz = 440.0 * std::pow(2.0, (midi - 69) / 12.0);
    return true;
}

// Xorshift generator; one instance serves a whole synthesize call, so noise samples depend on the
// order in which notes are added but are the same on every run.
struct Noise {
    uint32_t state = 0x2545F491u;
    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Dividing by 2^31 and subtracting 1 maps the state from [0, 2^32) onto [-1, 1).
        return double(state) / 2147483648.0 - 1.0;
    }
};

// phase counts cycles and only its fractional part picks the point in the cycle; the triangle
// gives -1, 0, 1, 0 at p = 0, 0.25, 0.5, 0.75. Noise ignores phase.
double oscillate(Wave wave, double phase, Noise& noise)
{
    const double p = phase - std::floor(phase);
    switch(wave)
    {
    case Wave::sine: return std::sin(2 * M_PI * p);
    case Wave::square: return p < 0.5 ? 1.0 : -1.0;
    case Wave::saw: return 2 * p - 1;
    case Wave::triangle: return p < 0.5 ? 4 * p - 1 : 3 - 4 * p;
    case Wave::noise: return noise.next();
    }
    return 0;
}

// Adds one struck note of `length` seconds at frame `at` (wrapping around
// `frames` so that music loops without a seam).
void add_note(std::vector<double>& left, std::vector<double>& right, size_t at, int rate, Wave wave, double from,
              double to, double amp, double attack, double decay, double pan, bool wrap, Noise& noise)
{
    const size_t frames = left.size();
    // The note spans attack plus decay only; 0.005 + 0.2 s at 44100 Hz truncates to 9040 frames.
    const size_t length = size_t((attack + decay) * rate);
    // Constant-power pan: pan 0 gives each side amp * 0.707, pan -1 gives the left all of amp and
    // the right nothing.
    const double gl = amp * std::sqrt((1 - pan) / 2), gr = amp * std::sqrt((1 + pan) / 2);
    double phase = 0;
    for(size_t i = 0; i < length; ++i)
    {
        size_t f = at + i;
        // Tones stop at the buffer's end; voice notes fold back to the start, so a late note's
        // tail sounds at the loop's beginning.
        if(f >= frames)
        {
            if(!wrap) break;
            f %= frames;
        }
        const double t = double(i) / rate;
        // The glide spans the whole note: from 880 to 440 Hz the pitch is about 622 Hz halfway.
        const double share = std::min(t / std::max(attack + decay, 1e-9), 1.0);
        const double hz = from * std::pow(to / from, share);
        // Accumulating phase per frame keeps the waveform continuous while the pitch changes.
        phase += hz / rate;
        // Linear rise to 1 over the attack, then 0.001^(elapsed decay / decay), which reaches
        // 1/1000 at the note's end.
        const double envelope = t < attack ? t / std::max(attack, 1e-9) : std::pow(0.001, (t - attack) / decay);
        const double v = envelope * oscillate(wave, phase, noise);
        // Adding rather than writing lets overlapping notes mix; clamping happens only at the end
        // of synthesize.
        left[f] += gl * v;
        right[f] += gr * v;
    }
}

} // namespace

ktSynthResult synthesize(const std::string& description)
{
    ktSynthResult result;
    int rate = 44100;
    double length = 0, lowpass = 0, gain = 1, tempo = 120, step = 0.5;
    std::vector<Tone> tones;
    std::vector<Voice> voices;

    std::istringstream lines(description);
    std::string line;
    int number = 0;
    // The message gets a 'line N:' prefix while number is nonzero; whole-description checks reset
    // number to 0.
    auto fail = [&](const std::string& why) {
        result.error = number ? "line " + std::to_string(number) + ": " + why : why;
        return result;
    };
    while(std::getline(lines, line))
    {
        ++number;
        if(const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream in(line);
        std::string key;
        // Blank and comment-only lines are skipped but still counted.
        if(!(in >> key)) continue;
        // Scalar directives may repeat, and the last wins; words after the expected values are
        // ignored.
        if(key == "rate")
            in >> rate;
        else if(key == "length")
            in >> length;
        else if(key == "quality")
            in >> result.quality;
        else if(key == "lowpass")
            in >> lowpass;
        else if(key == "gain")
            in >> gain;
        else if(key == "tempo")
            in >> tempo;
        else if(key == "step")
            in >> step;
        else if(key == "tone")
        {
            Tone t;
            std::string wave;
            in >> wave >> t.from >> t.to >> t.amp >> t.start >> t.attack >> t.decay >> t.pan;
            if(!parse_wave(wave, t.wave)) return fail("unknown wave '" + wave + "'");
            // A non-positive frequency at either end makes a steady 1 Hz tone, so the glide ratio
            // stays positive.
            if(t.from <= 0 || t.to <= 0) t.from = t.to = 1;
            tones.push_back(t);
        }
        else if(key == "voice")
        {
            Voice v;
            std::string wave, colon, note;
            in >> wave >> v.amp >> v.attack >> v.decay >> v.pan >> colon;
            if(!parse_wave(wave, v.wave)) return fail("unknown wave '" + wave + "'");
            if(colon != ":") return fail("voice needs ':' before its notes");
            while(in >> note)
            {
                double hz = 0;
                if(!parse_note(note, hz)) return fail("bad note '" + note + "'");
                v.notes.push_back(hz);
            }
            // The note loop ends by failing to read; clearing keeps the check below from reporting
            // that.
            in.clear(); // the notes run to the end of the line
            // The first voice fixes the step count: a 16-step voice after an 8-step one is
            // rejected.
            if(!voices.empty() && v.notes.size() != voices.front().notes.size())
                return fail("every voice needs the same number of steps");
            voices.push_back(v);
        }
        else
            return fail("unknown directive '" + key + "'");
        // Catches tone lines with fewer than eight values and scalar directives with no or
        // non-numeric value.
        if(in.fail()) return fail("missing or bad values for '" + key + "'");
    }
    // Whole-description checks name no line.
    number = 0;
    // Checked after all lines, so directives may come in any order.
    if(rate < 8000 || rate > 192000) return fail("rate out of range");

    // Tempo 120 and step 0.5 give 0.25 s per step; a 16-step pattern then sets length to 4 s,
    // overriding any length line.
    const double step_seconds = 60.0 / tempo * step;
    if(!voices.empty()) length = step_seconds * double(voices.front().notes.size());
    if(length <= 0 || length > 600) return fail("length must be between 0 and 600 seconds");

    const size_t frames = size_t(length * rate);
    std::vector<double> left(frames, 0.0), right(frames, 0.0);
    Noise noise;
    for(const Tone& t : tones)
        add_note(left, right, size_t(t.start * rate), rate, t.wave, t.from, t.to, t.amp, t.attack, t.decay, t.pan,
                 false, noise);
    // Step 3 at 0.25 s per step starts at frame 33075; voice notes have no glide.
    for(const Voice& v : voices)
        for(size_t s = 0; s < v.notes.size(); ++s)
            if(v.notes[s] > 0)
                add_note(left, right, size_t(double(s) * step_seconds * rate), rate, v.wave, v.notes[s], v.notes[s],
                         v.amp, v.attack, v.decay, v.pan, true, noise);

    if(lowpass > 0)
    {
        // 3000 Hz at 44100 Hz gives a ≈ 0.348.
        const double a = 1 - std::exp(-2 * M_PI * lowpass / rate);
        // Two passes so that a looping pattern's filter state is settled at
        // the seam too.
        double sl = 0, sr = 0;
        // For patterns, the first pass only carries the filter state from the buffer's end into
        // the second, writing pass.
        for(int pass = 0; pass < (voices.empty() ? 1 : 2); ++pass)
            for(size_t i = 0; i < frames; ++i)
            {
                sl += a * (left[i] - sl);
                sr += a * (right[i] - sr);
                if(pass == (voices.empty() ? 0 : 1))
                {
                    left[i] = sl;
                    right[i] = sr;
                }
            }
    }
    result.pcm.sample_rate = rate;
    result.pcm.channels = 2;
    result.pcm.samples.resize(frames * 2);
    for(size_t i = 0; i < frames; ++i)
    {
        // The clamp keeps loud mixes from wrapping in the int16 conversion; 0.5 with gain 0.9
        // becomes 14745.
        result.pcm.samples[2 * i] = int16_t(std::clamp(left[i] * gain * 32767.0, -32768.0, 32767.0));
        result.pcm.samples[2 * i + 1] = int16_t(std::clamp(right[i] * gain * 32767.0, -32768.0, 32767.0));
    }
    return result;
}
