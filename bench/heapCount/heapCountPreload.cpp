// Counts every heap block a whole program allocates into an 8-byte counter file that a
// watcher maps too, so a benchmark can read a product program's allocation rate from
// outside: run the program with LD_PRELOAD naming this library and QM_HEAP_COUNT_FILE
// naming the file.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

std::atomic<uint64_t>* counter = nullptr;

__attribute__((constructor)) void mapCounter() {
    const char* path = getenv("QM_HEAP_COUNT_FILE");
    if (!path) return;
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    void* map = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map != MAP_FAILED) counter = static_cast<std::atomic<uint64_t>*>(map);
}

void count() {
    if (counter) counter->fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);

void* malloc(size_t size) noexcept {
    count();
    return __libc_malloc(size);
}
void* calloc(size_t number, size_t size) noexcept {
    count();
    return __libc_calloc(number, size);
}
void* realloc(void* block, size_t size) noexcept {
    if (!block) count();
    return __libc_realloc(block, size);
}
}
