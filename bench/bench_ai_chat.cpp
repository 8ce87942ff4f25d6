// The chat panel's redraw while a reply streams: a transcript of 40 messages of 2,000 characters
// each (prose with bold and inline code, a code block, a small table) plus a streaming reply of
// 1,500 characters, redrawn whole as the panel's 150 ms timer does (target: under 8 ms).
// Also the Markdown of one 2,000-character message, and a redraw with nothing cached.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "orrery/ai/core/audit.h"
#include "orrery/ai/core/gateway.h"
#include "orrery/ai/core/provider.h"
#include "orrery/ui/ai_chat/chat_widget.h"
#include "orrery/ui/ai_chat/markdown_lite.h"
#include "orrery/ui/ai_chat/transcript.h"
#include "qt_bench_main.h"

namespace {

using namespace orrery;
using orrery::ui::ai_chat::ChatMessage;
using orrery::ui::ai_chat::ChatWidget;

// About `chars` code points of a typical reply.
std::string reply_text(std::size_t chars, int seed) {
    std::string out;
    std::size_t n = 0;
    const std::string prose = "均线金叉后顺势做多，**止损**放在前低下方，`atr_period` 取 14。Trend follows the fast line. ";
    while (n < chars) {
        if (n % 700 == 0 && n > 0) {
            out += "\n```python\nfast = close.rolling(10).mean()\nslow = close.rolling(30).mean()\n```\n";
            n += 70;
        } else if (n % 900 == 450) {
            out += "\n| 品种 | 收益率 | 回撤 |\n| --- | ---: | ---: |\n| RB | 12.5% | 4.1% |\n| I | " +
                   std::to_string(seed) + "% | 6.0% |\n";
            n += 60;
        } else {
            out += prose;
            n += 60;
        }
    }
    return out;
}

class StreamingClient : public ai::core::ChatClient {
public:
    explicit StreamingClient(std::string piece) : piece_(std::move(piece)) {}
    ai::core::ChatReply chat_stream(const Json&, const ai::core::DeltaCallback& on_delta,
                                    const ai::core::StopCheck& should_stop, std::optional<int64_t>) override {
        on_delta(piece_);
        while (!should_stop()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return {piece_, 10};
    }
    ai::core::ToolReply chat_tools(const Json&, const Json&, std::optional<int64_t>) override { return {}; }
    std::string quota_text() override { return "bench · 本小时 0/120 次 · 本月 0.0/200 万token"; }

private:
    std::string piece_;
};

std::vector<ChatMessage> transcript_of_40() {
    std::vector<ChatMessage> history;
    for (int i = 0; i < 40; ++i) history.push_back({i % 2 == 0 ? "user" : "assistant", reply_text(2000, i)});
    return history;
}

void BM_RedrawWhileStreaming(benchmark::State& state) {
    const QTemporaryDir folder;
    auto gateway = std::make_shared<ai::core::AIGateway>(
        std::make_shared<StreamingClient>(reply_text(1500, 99)),
        std::make_shared<ai::core::AuditLog>(folder.filePath("ai-audit.json").toStdString()));
    ChatWidget panel("ai.manager", gateway);
    panel.resize(900, 760);
    panel.show();
    panel.set_history(transcript_of_40());
    panel.send_message("再想想");
    while (panel.pending_reply().empty()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    panel.render_timer()->stop();  // the loop below plays the timer
    for (auto _ : state) panel.render_transcript();
    panel.stop_generation();
    while (panel.busy()) QApplication::processEvents(QEventLoop::AllEvents, 5);
}
BENCHMARK(BM_RedrawWhileStreaming)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_RenderMarkdown2000(benchmark::State& state) {
    const std::string text = reply_text(2000, 7);
    for (auto _ : state) benchmark::DoNotOptimize(ui::ai_chat::render_markdown_lite(text));
}
BENCHMARK(BM_RenderMarkdown2000)->Unit(benchmark::kMicrosecond);

void BM_TranscriptHtmlUncached(benchmark::State& state) {
    const std::vector<ChatMessage> history = transcript_of_40();
    for (auto _ : state) {
        ui::ai_chat::TranscriptRenderer renderer;
        benchmark::DoNotOptimize(renderer.render(history, {}, "流", std::nullopt));
    }
}
BENCHMARK(BM_TranscriptHtmlUncached)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orrery::bench::run_with_qt<QApplication>(argc, argv); }
