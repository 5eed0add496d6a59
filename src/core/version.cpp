// Engine identity shared by the executable and the tests.
namespace mw {
const char* engine_name() { return "Mopwright"; }
} // namespace mw
