// Global operator new and delete of a test program, routed through the
// TestNew(size) of the file that includes this header (once per program):
// for tests that count or refuse allocations. Not in the address-sanitizer
// build: a replaced operator new would take the place of the sanitizer's,
// which checks for every test of the program that memory goes back through
// the delete that matches its new. QD_REPLACED_NEW tells whether it is in.
// A file that defines QD_TEST_DELETE before including this also has every
// block handed to its TestDelete(p) before operator delete frees it.
#ifndef QD_TEST_REPLACED_NEW_H
#define QD_TEST_REPLACED_NEW_H

#include <cstdlib>
#include <new>

#ifndef __SANITIZE_ADDRESS__
#define QD_REPLACED_NEW 1

// Defined by the including file; throws std::bad_alloc to refuse.
static void* TestNew(std::size_t n);

#ifdef QD_TEST_DELETE
// Defined by the including file; sees p (never null) before it is freed.
static void TestDelete(void* p) noexcept;
#endif

static void ReplacedDelete(void* p) noexcept
{
#ifdef QD_TEST_DELETE
    if (p != nullptr)
        TestDelete(p);
#endif
    std::free(p);
}

void* operator new(std::size_t n) { return TestNew(n); }
void* operator new[](std::size_t n) { return TestNew(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return TestNew(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { ReplacedDelete(p); }
void operator delete[](void* p) noexcept { ReplacedDelete(p); }
void operator delete(void* p, std::size_t) noexcept { ReplacedDelete(p); }
void operator delete[](void* p, std::size_t) noexcept { ReplacedDelete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ReplacedDelete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ReplacedDelete(p); }
#endif

#endif
