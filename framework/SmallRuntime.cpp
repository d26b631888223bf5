#include <unwind.h>

// Parts of the C++ and mingw run-times that a program of one thread, which
// imports no data from a DLL, needs only in a smaller form: about 5 KB of a
// release that is fetched over a modem.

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
