#pragma once

#include <windows.h>

#include <type_traits>

class CCmdTarget;

// A class's message map: a small static table that binds a window message, or
// a command id of WM_COMMAND, to a member function, and the map of its base.
// Entries are written as { message, id, Invoke<&CClass::Handler> }.
struct MessageMapEntry
{
    UINT message;
    UINT id;
    LRESULT (*invoke)(CCmdTarget* target);
};

struct MessageMap
{
    const MessageMap* base;
    const MessageMapEntry* entries; // ends with an entry whose invoke is null
};

const MessageMapEntry* FindMessageEntry(const MessageMap* map, UINT message, UINT id);

template <class Member>
struct HandlerTraits;

template <class Class, class Result>
struct HandlerTraits<Result (Class::*)()>
{
    using Target = Class;
    using Return = Result;
};

// Calls a handler with a typed signature: void OnXxx() or HCURSOR OnXxx().
template <auto Handler>
LRESULT Invoke(CCmdTarget* target)
{
    using Traits = HandlerTraits<decltype(Handler)>;
    auto* self = static_cast<typename Traits::Target*>(target);
    if constexpr (std::is_void_v<typename Traits::Return>) {
        (self->*Handler)();
        return 0;
    } else {
        return reinterpret_cast<LRESULT>((self->*Handler)());
    }
}

class CCmdTarget
{
public:
    virtual ~CCmdTarget() = default;

    // Runs the handler of command id when this class or a base binds one.
    bool OnCmdMsg(UINT id);

protected:
    virtual const MessageMap* GetMessageMap() const;

    static const MessageMap messageMap;
};
