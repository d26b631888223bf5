#include <unwind.h>

// Parts of the C++ and mingw run-times that a program of one thread, which
// imports no data from a DLL, needs only in a smaller form: what they save of
// a release that is fetched over a modem is in docs/build.md's size table.

// The exception runtime's record below and the personality routine are
// internals of the compiler's C++ run-time library, libsupc++, checked for
// GCC 12.2.0, Debian 12's mingw-w64. Any release may change them; a release
// is a major and a minor number, and Debian's mingw-w64 compilers tell only
// the major one (they call themselves "12-win32", __GNUC_MINOR__ 0), so the
// library's own stamp of its release names it: 20220819 is 12.2.0's.
#include <cstddef>
#if !defined(__GLIBCXX__) || defined(__clang__) || __GNUC__ != 12 || __GLIBCXX__ != 20220819
#error "framework/SmallRuntime.cpp replaces parts of the C++ run-time checked for GCC 12.2.0 only (libstdc++ release stamp 20220819): compare __cxa_eh_globals (libsupc++/unwind-cxx.h) and the personality routines of this compiler's release, then widen this check"
#endif

namespace __cxxabiv1
{
// The exception runtime's per-thread record of the exceptions being handled.
// The library keeps one per thread in emulated thread-local storage, which
// brings in its key and mutex code; the program has one thread.
struct __cxa_eh_globals
{
    void* caughtExceptions;
    unsigned int uncaughtExceptions;
};

extern "C" __cxa_eh_globals* __cxa_get_globals() noexcept
{
    static __cxa_eh_globals globals;
    return &globals;
}

extern "C" __cxa_eh_globals* __cxa_get_globals_fast() noexcept
{
    return __cxa_get_globals();
}
}

// The start-up code patches references to data imported from DLLs; the
// release links with auto-import off (an import of data fails the link), so
// there is never anything to patch, and the patcher with its printf of
// errors can go.
extern "C" void _pei386_runtime_relocator()
{
}

// Link-time optimisation gives functions that only destroy objects on the
// way out the C personality routine, a second copy of the unwinder's table
// reader. The C++ one reads the same tables and does the same for them.
extern "C" _Unwind_Reason_Code __gxx_personality_v0(int version, _Unwind_Action actions,
                                                    _Unwind_Exception_Class exceptionClass,
                                                    _Unwind_Exception* exception,
                                                    _Unwind_Context* context);

extern "C" __attribute__((used)) _Unwind_Reason_Code
__gcc_personality_v0(int version, _Unwind_Action actions, _Unwind_Exception_Class exceptionClass,
                     _Unwind_Exception* exception, _Unwind_Context* context)
{
    return __gxx_personality_v0(version, actions, exceptionClass, exception, context);
}
