/*
 * embed_host.c - the smallest complete host: loads the plug-in, fills the
 * Ex table, opens a message from a file stream, lists its items and prints
 * its text (the text bytes as they are; a real host converts them from the
 * charset of the TOK_CHARSET in force).
 *
 *   embed_host MESSAGE.eml [PLUGIN]
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "emlreader.h"

/* ---- memory: the plug-in allocates only through these ----------------- */
static void *EML_CALL hostAlloc(HostMemory *memory, size_t size) { (void)memory; return malloc(size ? size : 1); }
static void EML_CALL hostFree(HostMemory *memory, void *block) { (void)memory; free(block); }
static void *EML_CALL hostRealloc(HostMemory *memory, void *block, size_t size) {
    (void)memory;
    return realloc(block, size ? size : 1);
}

/* ---- dates: seconds since 1970 as two 32-bit words --------------------- */
static void EML_CALL hostConvertTime(int32_t calendarTime, void *date) {
    uint32_t *words = (uint32_t *)date;
    int64_t seconds = calendarTime;
    words[0] = (uint32_t)((uint64_t)seconds & 0xffffffffu);
    words[1] = (uint32_t)((uint64_t)seconds >> 32);
}

/* ---- an input stream over a FILE; reserved0[0] holds the FILE --------- */
static int32_t EML_CALL fileOpen(HostStream *stream) { return stream->reserved0[0] != NULL; }
static int32_t EML_CALL fileRead(HostStream *stream, void *destination, int32_t count) {
    if (count <= 0) return 0;
    return (int32_t)fread(destination, 1, (size_t)count, (FILE *)stream->reserved0[0]);
}
static int32_t EML_CALL fileSeek(HostStream *stream, int32_t offset, int32_t origin) {
    (void)origin; /* always 0: from the start */
    return fseek((FILE *)stream->reserved0[0], offset, SEEK_SET) == 0;
}
static int32_t EML_CALL fileClose(HostStream *stream) { (void)stream; return 1; }

static uint32_t readU32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* Prints one call's tokens: text runs, tabs and line ends. */
static void printTokens(const uint8_t *tokens, uint32_t length) {
    uint32_t at = 0;
    while (at < length) {
        uint8_t type = tokens[at];
        uint32_t total;
        if (type == TOK_SHORT) { at += 1; continue; }
        if (length - at < 5) return;
        total = readU32(tokens + at + 1);
        if (total < 5 || total > length - at) return;
        if (type == TOK_TEXT && total >= 9) fwrite(tokens + at + 9, 1, total - 9, stdout);
        if (type == TOK_TAB) putchar('\t');
        if (type == TOK_PARA_END) putchar('\n');
        at += total;
    }
}

int main(int argc, char **argv) {
    const char *pluginPath = argc > 2 ? argv[2] : EMLREADER_PLUGIN_PATH;
    static HostServices services; /* zeroed: reserved slots stay null */
    HostMemory requestMemory = {NULL, hostAlloc, hostFree, hostRealloc};
    HostStream input;
    ContainerReaderTable table;
    ContainerInfo container;
    ExRequest request;
    EmlGetInterfaceFn getInterface;
    ReaderContext *context;
    void *library;
    FILE *file;
    int32_t status = 0, item, percent = 0;
    static uint8_t buffer[65536];

    if (argc < 2) { fprintf(stderr, "usage: embed_host MESSAGE.eml [PLUGIN]\n"); return 2; }

    /* 1. Load the library and fill the Ex table. */
    library = dlopen(pluginPath, RTLD_NOW | RTLD_LOCAL);
    if (!library) { fprintf(stderr, "cannot load %s: %s\n", pluginPath, dlerror()); return 1; }
    *(void **)&getInterface = dlsym(library, "emlGetContainerReaderInterfaceEx");
    if (!getInterface || getInterface(&table) != &table) { fprintf(stderr, "no Ex table\n"); return 1; }

    /* 2. The host objects: services with memory and the date callback, an input stream. */
    services.memory = requestMemory;
    services.convertTime = hostConvertTime;
    memset(&input, 0, sizeof input);
    file = fopen(argv[1], "rb");
    if (!file) { perror(argv[1]); return 1; }
    input.reserved0[0] = file;
    input.open = fileOpen;
    input.read = fileRead;
    input.seek = fileSeek;
    input.close = fileClose;

    /* 3. Open; on failure the status and lastError say why. */
    context = ((EmlOpenExFn)table.slot[EML_SLOT_OPEN])(&input, &services, 0, NULL, NULL, &status);
    if (!context) {
        fprintf(stderr, "rejected: status %d, lastError %d\n", (int)status, (int)services.lastError);
        return 1;
    }

    /* 4. Items: container info for the count, item info for each. */
    request.hostHandle = &request; /* any non-null handle */
    request.memory = &requestMemory;
    memset(&container, 0, sizeof container);
    if (((EmlGetContainerInfoFn)table.slot[EML_SLOT_GET_CONTAINER_INFO])(context, &container, &request) == STATUS_OK) {
        for (item = 0; item < container.itemCount; ++item) {
            ItemInfo info;
            memset(&info, 0, sizeof info);
            if (((EmlGetItemInfoFn)table.slot[EML_SLOT_GET_ITEM_INFO])(context, item, &info, &request) != STATUS_OK)
                continue;
            printf("item %d: kind %d, size %d, name %s\n", (int)item, (int)info.kind, (int)info.size,
                   info.name ? info.name : "");
            free(info.name); /* blocks handed back belong to the host */
            free(info.children);
        }
    }

    /* 5. Text: call until percent reaches 100 (or a status comes back). */
    while (percent < 100) {
        uint32_t length = 0;
        status = ((EmlGetTextExFn)table.slot[EML_SLOT_GET_TEXT_EX])(context, 0, buffer, &length, &percent,
                                                                   sizeof buffer, 0);
        printTokens(buffer, length);
        if (status != STATUS_OK) { fprintf(stderr, "get-text: status %d\n", (int)status); break; }
    }

    /* 6. Close: the reader frees everything it allocated and closes the stream. */
    ((EmlCloseFn)table.slot[EML_SLOT_CLOSE])(context);
    fclose(file);
    dlclose(library);
    return status == STATUS_OK ? 0 : 1;
}
