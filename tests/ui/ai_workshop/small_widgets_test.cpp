// The curve canvas, the flow bar and the code highlighter of the AI workshop.
#include <gtest/gtest.h>

#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <nlohmann/json.hpp>

#include "orrery/ui/ai_workshop/curve_canvas.h"
#include "orrery/ui/ai_workshop/flow_bar.h"
#include "orrery/ui/ai_workshop/python_highlighter.h"

namespace orrery::ui::ai_workshop {
namespace {

// ---- curve canvas ----------------------------------------------------------------------------

CurveSeries series_of(const QString& label, std::vector<double> values, const char* colour = "#ff6e63") {
    return {label, QColor(colour), Qt::SolidLine, 2.0, std::move(values)};
}

QImage paint(CurveCanvas& canvas, int w, int h) {
    canvas.resize(w, h);
    QImage image(w, h, QImage::Format_ARGB32);
    canvas.render(&image);
    return image;
}

bool column_has(const QImage& image, int x, int y0, int y1, QColor colour) {
    for (int y = y0; y <= y1; ++y) {
        const QColor c = image.pixelColor(x, y);
        if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
            std::abs(c.blue() - colour.blue()) < 40)
            return true;
    }
    return false;
}

TEST(CurveCanvas, KeepsOnlySeriesWithPointsAndTheStyleTable) {
    CurveCanvas canvas;
    EXPECT_EQ(canvas.minimumSize(), QSize(360, 120));
    canvas.set_series({series_of("a", {}), series_of("b", {1.0}), series_of("c", {1, 2, 3})});
    ASSERT_EQ(canvas.series().size(), 2u);
    EXPECT_EQ(canvas.series()[0].label, "b");
    canvas.set_series({});
    EXPECT_TRUE(canvas.series().empty());

    const auto& styles = 线样式();
    ASSERT_EQ(styles.size(), 4u);
    EXPECT_EQ(styles[0].label, "本版");
    EXPECT_EQ(styles[1].style, Qt::DashLine);
    EXPECT_EQ(styles[2].colour, QColor("#55697a"));
    EXPECT_DOUBLE_EQ(styles[3].width, 1.2);

    const Json record = Json::parse(R"({"equity": [["2024-01-02 09:00:00", 1.5], ["x", "bad"], ["y", 2]]})");
    EXPECT_EQ(make_series(styles[0], record).values, (std::vector<double>{1.5, 2.0}));
    EXPECT_TRUE(make_series(styles[0], Json()).values.empty());
    EXPECT_TRUE(make_series(styles[0], Json::parse(R"({"equity": 3})")).values.empty());
}

TEST(CurveCanvas, PaintsEmptyStateFlatCurvesOnTheBottomAndFullWidthCurves) {
    CurveCanvas canvas;
    const QImage empty = paint(canvas, 400, 200);
    EXPECT_EQ(empty.pixelColor(5, 100), QColor("#0b1216"));
    EXPECT_NE(empty.pixelColor(0, 100), QColor("#0b1216"));  // the frame
    EXPECT_TRUE(column_has(empty, 200, 80, 120, QColor("#5c6b74")));  // the centred hint

    // Every value equal: the curve lies on y = height - 22.
    canvas.set_series({series_of("flat", {5, 5, 5})});
    const QImage flat = paint(canvas, 400, 200);
    EXPECT_TRUE(column_has(flat, 200, 177, 179, QColor("#ff6e63")));
    EXPECT_FALSE(column_has(flat, 200, 4, 170, QColor("#ff6e63")));

    // Two and 400 points both span x = 6 .. width - 6; the one-point series widens the scale.
    std::vector<double> many(400);
    for (int i = 0; i < 400; ++i) many[static_cast<std::size_t>(i)] = 10;
    canvas.set_series({series_of("two", {0, 0}, "#00ff00"), series_of("many", many, "#0000ff"), series_of("one", {20})});
    const QImage wide = paint(canvas, 400, 200);
    for (int x : {8, 200, 392}) {
        EXPECT_TRUE(column_has(wide, x, 176, 180, QColor("#00ff00"))) << x;  // the lowest value
        EXPECT_TRUE(column_has(wide, x, 88, 93, QColor("#0000ff"))) << x;    // mid-scale, as 20 is the top
    }
}

// ---- flow bar ----------------------------------------------------------------------------------

int count(const QString& text, const QString& part) { return static_cast<int>(text.count(part)); }

TEST(FlowBar, StepsFollowResetAndMark) {
    const QString done = "<span style='color:#4db87a;'>✔ ";
    const QString doing = "<b style='color:#7fd7ff; background:#125d96; border-radius:3px; padding:1px 7px;'>⟳ ";
    const QString grey = "<span style='color:#5c6b74;'>";
    FlowBar bar;
    EXPECT_EQ(count(bar.text(), grey), 5);
    EXPECT_EQ(count(bar.text(), " ─▶ "), 4);
    EXPECT_EQ(bar.textFormat(), Qt::RichText);

    struct Case {
        const char* name;
        std::function<void(FlowBar&)> act;
        int done, doing, grey;
        std::optional<int> in_progress;
    };
    for (const Case& c : std::vector<Case>{
             {"doing 2 on a fresh bar", [](FlowBar& b) { b.mark(2, true); }, 2, 1, 2, 2},
             {"mark 4", [](FlowBar& b) { b.mark(4); }, 5, 0, 0, std::nullopt},
             {"doing then done", [](FlowBar& b) { b.mark(3, true); b.mark(3); }, 4, 0, 1, std::nullopt},
             {"back to 2 after all done", [](FlowBar& b) { b.mark(4); b.mark(1); b.mark(2, true); }, 4, 1, 0, 2},
         }) {
        bar.reset();
        c.act(bar);
        EXPECT_EQ(count(bar.text(), done), c.done) << c.name;
        EXPECT_EQ(count(bar.text(), doing), c.doing) << c.name;
        EXPECT_EQ(count(bar.text(), grey), c.grey) << c.name;
        EXPECT_EQ(bar.doing(), c.in_progress) << c.name;
    }

    bar.reset(3);
    EXPECT_TRUE(bar.text().startsWith(grey + "① 迭代建版 V3</span>"));
    bar.reset(0);
    EXPECT_FALSE(bar.text().contains(" V0"));
    bar.reset(2);
    bar.mark(0);
    EXPECT_TRUE(bar.text().startsWith(done + "① 迭代建版 V2</span>"));

    // A suffix lasts until reset or another non-empty suffix.
    bar.reset();
    bar.mark(3, true, "（失败）");
    bar.mark(3, true);
    EXPECT_TRUE(bar.text().contains(doing + "④ 自动回测（失败）</b>"));
    bar.mark(2, true, "<i>x</i>");
    EXPECT_TRUE(bar.text().contains("③ AI改码·入窗&lt;i&gt;x&lt;/i&gt;"));
    bar.reset();
    EXPECT_FALSE(bar.text().contains("失败"));
}

// ---- highlighter -------------------------------------------------------------------------------

// The colour and weight each character of a one-line document gets ("" for no format).
std::vector<QString> formats_of(const QString& line) {
    QTextDocument document;
    PythonHighlighter highlighter(&document);
    document.setPlainText(line);
    highlighter.rehighlight();
    std::vector<QString> out(static_cast<std::size_t>(line.size()));
    for (const auto& range : document.firstBlock().layout()->formats()) {
        for (int i = range.start; i < range.start + range.length; ++i) {
            out[static_cast<std::size_t>(i)] = range.format.foreground().color().name() +
                                                (range.format.fontWeight() == QFont::Bold ? "b" : "");
        }
    }
    return out;
}

// One letter per character: k keyword, n number, s string, c comment, . none.
QString classes_of(const QString& line) {
    QString out;
    for (const QString& f : formats_of(line)) {
        out += f == "#6fb5ffb" ? 'k' : f == "#d19aff" ? 'n' : f == "#8ee08e" ? 's' : f == "#6f8694" ? 'c' : f.isEmpty() ? '.' : '?';
    }
    return out;
}

TEST(PythonHighlighter, ColoursLineByLineInRuleOrder) {
    struct Case {
        QString line;
        QString classes;
    };
    for (const Case& c : std::vector<Case>{
             {"", ""},
             {"def strategy(df):", "kkk.............."},
             {"return None  # 止损", "kkkkkk.kkkk..cccc"},
             {"if x in 'a or b':", "kk...kk.ssssssss."},
             {"print(isinstance)", "................."},
             {"async def f():", "......kkk....."},
             {"x = 3.5", "....nnn"},
             {"ma20 = 1", ".......n"},
             {"s = 'a#b'", "....ssccc"},
             {"x1 = 1e5", "........"},
             {"价20 = 2", "......n"},
             {"del x; assert y", "..............."},
         }) {
        EXPECT_EQ(classes_of(c.line), c.classes) << c.line.toStdString();
    }
}

}  // namespace
}  // namespace orrery::ui::ai_workshop
