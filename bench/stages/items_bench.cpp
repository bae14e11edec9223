// items_bench.cpp - metadata of the default list on the message with a
// 20 KB header, and item info for every item of the 20000-attachment
// message, and for single items at different positions (the cost of item k
// should not depend on k).
#include "support.h"

namespace {

// Hands the blocks of one item info back to the request they came from. Clearing the pointers
// makes a second call on the same info harmless.
void freeItem(emlhost::Request &request, ItemInfo &info) {
    if (info.name) request.free(info.name);
    if (info.children) request.free(info.children);
    info.name = nullptr;
    info.children = nullptr;
}

void BM_Metadata(benchmark::State &state, const char *key) {
    const bench::Input *in = bench::input(state, key);
    if (!in) return;
    bench::Opened opened(state, *in, bench::Source::Memory);
    if (!opened.ok()) return;
    {
        // The check has its own request in an inner scope, so its blocks are released before the
        // peak is reset for the timed loop.
        emlhost::Request request;
        MetadataList list{};
        int32_t status = opened.table->getMetadata()(opened.context, 0, 0, nullptr, &list, request.raw());
        bool subject = false;
        // The status is part of the loop condition, so the list is not read after a failed call.
        for (int32_t i = 0; status == STATUS_OK && i < list.count; ++i) {
            const MetadataEntry *e = list.entries[i];
            // The value is read by its stated length, not up to a terminating zero.
            if (e && e->name && std::string_view(e->name) == "Subject" && e->value)
                subject = std::string_view(e->value, static_cast<size_t>(e->valueLength)).find("Many relays") !=
                          std::string_view::npos;
        }
        // Exactly seven entries are expected, along with a Subject containing the searched words;
        // a change to the default list must be matched here.
        if (status != STATUS_OK || list.count != 7 || !subject) {
            state.SkipWithError("the default list is not as expected");
            return;
        }
    }
    opened.services.memory().resetPeak();
    for (auto _ : state) {
        emlhost::Request request;  // frees every block handed back when it goes
        MetadataList list{};
        benchmark::DoNotOptimize(opened.table->getMetadata()(opened.context, 0, 0, nullptr, &list, request.raw()));
    }
    // The rate is based on the header's size rather than the whole message.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in->headerSize));
    bench::reportHostPeak(state, opened.services.memory());
}

void BM_ItemInfoAll(benchmark::State &state, const char *key) {
    const bench::Input *in = bench::input(state, key);
    if (!in) return;
    bench::Opened opened(state, *in, bench::Source::Memory);
    if (!opened.ok()) return;
    // Item 0 comes on top of the attachments, so 20000 attachments give a count of 20001 and items
    // 0 to 20000.
    const auto count = static_cast<int32_t>(in->attachments.size()) + 1;
    emlhost::Request request;
    // The check starts at 1 because item 0 has no attachment entry in the manifest to compare
    // with.
    for (int32_t item = 1; item < count; ++item) {
        ItemInfo info{};
        int32_t status = opened.table->getItemInfo()(opened.context, item, &info, request.raw());
        // The name must be compared before freeItem runs, since info.name points into a block that
        // it releases.
        bool ok = status == STATUS_OK && info.name &&
                  std::string_view(info.name) == in->attachments[static_cast<size_t>(item - 1)].name;
        freeItem(request, info);
        if (!ok) {
            state.SkipWithError("item info names differ from the manifest");
            return;
        }
    }
    opened.services.memory().resetPeak();
    for (auto _ : state) {
        for (int32_t item = 0; item < count; ++item) {
            ItemInfo info{};
            benchmark::DoNotOptimize(opened.table->getItemInfo()(opened.context, item, &info, request.raw()));
            // One request serves the whole run, so each item is freed at once; otherwise memory
            // would grow with every iteration and distort the peak.
            freeItem(request, info);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
    bench::reportHostPeak(state, opened.services.memory());
}

// Item info of attachment item k, where k is a fraction of the way through
// the message (range(0) per mille of the attachments).
void BM_ItemInfoAt(benchmark::State &state, const char *key) {
    const bench::Input *in = bench::input(state, key);
    if (!in) return;
    bench::Opened opened(state, *in, bench::Source::Memory);
    if (!opened.ok()) return;
    const auto attachments = static_cast<int64_t>(in->attachments.size());
    // Maps 0 to 1000 onto the first to the last attachment. With 20000 attachments, 0 gives item
    // 1, 500 gives 1 + 19999 * 500 / 1000 = 10000, and 1000 gives item 20000.
    const auto item = static_cast<int32_t>(1 + (attachments - 1) * state.range(0) / 1000);
    emlhost::Request request;
    for (auto _ : state) {
        ItemInfo info{};
        benchmark::DoNotOptimize(opened.table->getItemInfo()(opened.context, item, &info, request.raw()));
        freeItem(request, info);
    }
    state.counters["item"] = item;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    bench::reportHostPeak(state, opened.services.memory());
}

}  // namespace

BENCHMARK_CAPTURE(BM_Metadata, header_20k, "header_20k")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ItemInfoAll, many_20000, "many_20000")->Unit(benchmark::kMillisecond);
// The three arguments are the start, middle and end of the message; similar times mean that
// position does not matter. With no unit set, times are shown in nanoseconds.
BENCHMARK_CAPTURE(BM_ItemInfoAt, many_20000, "many_20000")->Arg(0)->Arg(500)->Arg(1000);
