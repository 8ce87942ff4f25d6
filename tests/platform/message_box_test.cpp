#include "orrery/platform/message_box.h"

#include <gtest/gtest.h>

namespace orrery::platform {
namespace {

struct PresenterReset {
    ~PresenterReset() { set_message_box_presenter({}); }
};

TEST(MessageBox, PresenterGetsTitleTextAndStyle) {
    PresenterReset reset;
    std::string seen_title, seen_text;
    unsigned seen_style = 0;
    set_message_box_presenter([&](const std::string& title, const std::string& text, unsigned style) {
        seen_title = title;
        seen_text = text;
        seen_style = style;
        return true;
    });
    testing::internal::CaptureStderr();
    show_message_box("交易软件环境保护", "第一行\n第二行", MB_ICONERROR | MB_SYSTEMMODAL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(seen_title, "交易软件环境保护");
    EXPECT_EQ(seen_text, "第一行\n第二行");
    EXPECT_EQ(seen_style, 4112u);
}

TEST(MessageBox, FallsBackToStderrWhenNoBoxCanBeShown) {
    PresenterReset reset;
    struct Case {
        const char* what;
        MessageBoxPresenter presenter;
    };
    const Case cases[] = {
        {"no presenter", {}},
        {"presenter declines", [](const std::string&, const std::string&, unsigned) { return false; }},
        {"presenter throws",
         [](const std::string&, const std::string&, unsigned) -> bool { throw std::runtime_error("x"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_message_box_presenter(c.presenter);
        testing::internal::CaptureStderr();
        show_message_box("标题", "正文", MB_ICONERROR);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "标题: 正文\n");
    }
}

}  // namespace
}  // namespace orrery::platform
