// Linked into every fuzz target. The inputs run one after another in one process and a use
// after free shows within the input that freed, so a small quarantine is enough; it lets the
// sanitizer recycle what an input freed instead of faulting in fresh pages for the next one.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
