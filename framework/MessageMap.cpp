#include "MessageMap.h"

namespace
{
const MessageMapEntry g_noEntries[] = {
    { 0, 0, nullptr },
};
}

const MessageMap CCmdTarget::messageMap = { nullptr, g_noEntries };

const MessageMap* CCmdTarget::GetMessageMap() const
{
    return &messageMap;
}

const MessageMapEntry* FindMessageEntry(const MessageMap* map, UINT message, UINT id)
{
    for (; map != nullptr; map = map->base) {
        for (const MessageMapEntry* entry = map->entries; entry->invoke != nullptr; ++entry) {
            if (entry->message == message && entry->id == id)
                return entry;
        }
    }
    return nullptr;
}

bool CCmdTarget::OnCmdMsg(UINT id)
{
    const MessageMapEntry* entry = FindMessageEntry(GetMessageMap(), WM_COMMAND, id);
    if (entry == nullptr)
        return false;
    entry->invoke(this);
    return true;
}
