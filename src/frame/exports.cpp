// exports.cpp - the library's only two visible symbols. Each fills the
// host's seven-slot table with the legacy or the Ex slot functions and
// hands the table back; neither allocates or touches anything else.
#include "frame/slots.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

template <typename Fn>
EmlSlot slotOf(Fn function) {
    return reinterpret_cast<EmlSlot>(function);
}

}  // namespace

extern "C" EML_EXPORT ContainerReaderTable *EML_CALL emlGetContainerReaderInterface(ContainerReaderTable *table) {
    if (!table) return table;
    table->slot[EML_SLOT_OPEN] = slotOf(&eml::emlOpen);
    table->slot[EML_SLOT_CLOSE] = slotOf(&eml::emlClose);
    table->slot[EML_SLOT_GET_SUBFILE_INFO] = slotOf(&eml::emlGetSubfileInfo);
    table->slot[EML_SLOT_EXTRACT_SUBFILE] = slotOf(&eml::emlExtractSubfile);
    table->slot[EML_SLOT_GET_SUBFILE_COUNT] = slotOf(&eml::emlGetSubfileCount);
    table->slot[EML_SLOT_GET_TEXT] = slotOf(&eml::emlGetText);
    table->slot[EML_SLOT_GET_CHARSET] = slotOf(&eml::emlGetCharset);
    return table;
}

extern "C" EML_EXPORT ContainerReaderTable *EML_CALL emlGetContainerReaderInterfaceEx(ContainerReaderTable *table) {
    if (!table) return table;
    table->slot[EML_SLOT_OPEN] = slotOf(&eml::emlOpenEx);
    table->slot[EML_SLOT_CLOSE] = slotOf(&eml::emlClose);
    table->slot[EML_SLOT_GET_CONTAINER_INFO] = slotOf(&eml::emlGetContainerInfo);
    table->slot[EML_SLOT_GET_ITEM_INFO] = slotOf(&eml::emlGetItemInfo);
    table->slot[EML_SLOT_GET_METADATA] = slotOf(&eml::emlGetMetadata);
    table->slot[EML_SLOT_EXTRACT_ITEM] = slotOf(&eml::emlExtractItem);
    table->slot[EML_SLOT_GET_TEXT_EX] = slotOf(&eml::emlGetTextEx);
    return table;
}

#if defined(_WIN32)
// The reader keeps no per-thread state, so thread notifications are turned off.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
#endif
