// render_bench.cpp - text rendering through the get-text slot with a 64 KiB
// buffer: the big plain, base64 and quoted-printable bodies, the header
// block of the message with a 20 KB top-level header, and the 32 MiB HTML
// body in the tree view (HTML to text). The text of a first rendering is
// checked (against the manifest; the HTML's for its title and for no tag
// left) before anything is timed.
#include <vector>

#include "support.h"

namespace {

constexpr uint32_t kBufferSize = 64 * 1024;

// One whole rendering; with text set, its readable text is collected.
int32_t render(const bench::Opened &opened, std::vector<uint8_t> &buffer, std::string *text, bool *tokensOk) {
    int32_t percent = 0;
    uint32_t options = OPT_RESTART;
    for (long call = 0; call < 100000000; ++call) {
        uint32_t length = 0;
        int32_t status = opened.table->getTextEx()(opened.context, 0, buffer.data(), &length, &percent, kBufferSize,
                                                   options);
        options = 0;
        if (status != STATUS_OK) return status;
        if (length > kBufferSize) return STATUS_FAILED;
        if (text && !bench::appendTokenText(
                        std::string_view(reinterpret_cast<const char *>(buffer.data()), length), *text))
            *tokensOk = false;
        if (percent >= 100) return STATUS_OK;
    }
    return STATUS_FAILED;
}

void BM_Render(benchmark::State &state, const char *key, bool headerOnly) {
    const bench::Input *in = bench::input(state, key);
    if (!in) return;
    bench::Opened opened(state, *in, bench::Source::Memory);
    if (!opened.ok()) return;
    std::vector<uint8_t> buffer(kBufferSize);
    std::string text;
    bool tokensOk = true;
    if (render(opened, buffer, &text, &tokensOk) != STATUS_OK || !tokensOk || !bench::endsWithBody(*in, text) ||
        (headerOnly && text.find("Subject:") == std::string::npos)) {
        state.SkipWithError("the rendered text does not end with the body text");
        return;
    }
    opened.services.memory().resetPeak();
    for (auto _ : state) benchmark::DoNotOptimize(render(opened, buffer, nullptr, nullptr));
    const size_t bytes = headerOnly && in->headerSize ? in->headerSize : in->size;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    bench::reportHostPeak(state, opened.services.memory());
}

// The HTML body through the tree view's converter.
void BM_RenderHtml(benchmark::State &state, const char *key) {
    const bench::Input *in = bench::input(state, key);
    if (!in) return;
    bench::Opened opened(state, *in, bench::Source::Memory, false, OPEN_MIME_TREE);
    if (!opened.ok()) return;
    std::vector<uint8_t> buffer(kBufferSize);
    std::string text;
    bool tokensOk = true;
    if (render(opened, buffer, &text, &tokensOk) != STATUS_OK || !tokensOk ||
        text.find("News of the week") == std::string::npos || text.find("<p class") != std::string::npos ||
        text.find("tracker") != std::string::npos) {
        state.SkipWithError("the rendered text is not the HTML's text");
        return;
    }
    opened.services.memory().resetPeak();
    for (auto _ : state) benchmark::DoNotOptimize(render(opened, buffer, nullptr, nullptr));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in->size));
    bench::reportHostPeak(state, opened.services.memory());
}

}  // namespace

BENCHMARK_CAPTURE(BM_RenderHtml, body_html_32m, "body_html_32m")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Render, body_7bit_32m, "body_7bit_32m", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Render, body_b64_16m, "body_b64_16m", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Render, body_qp_16m, "body_qp_16m", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Render, header_block_20k, "header_20k", true)->Unit(benchmark::kMicrosecond);
