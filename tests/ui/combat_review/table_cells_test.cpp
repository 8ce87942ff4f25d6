#include "orrery/ui/combat_review/table_cells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace orrery::ui::combat_review {
namespace {

TEST(TableCellsTest, MoneyTextsAndColours) {
    const struct {
        double amount;
        const char* text;
        bool profit;
    } cases[] = {
        {0, "+0", true},           {1234.4, "+1,234", true},      {12345678, "+12,345,678", true},
        {-1234567.8, "-1,234,568", false}, {0.5, "+0", true},     {1.5, "+2", true},
        {2.5, "+2", true},         {999.5, "+1,000", true},       {-0.3, "-0", false},
        {std::numeric_limits<double>::quiet_NaN(), "+nan", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(money(c.amount).toStdString(), c.text) << c.amount;
        std::unique_ptr<QTableWidgetItem> item(money_item(c.amount));
        EXPECT_EQ(item->text().toStdString(), c.text);
        EXPECT_EQ(item->foreground().color(), c.profit ? COLOR_WIN() : COLOR_LOSS()) << c.amount;
    }
    EXPECT_EQ(COLOR_WIN().name(), "#e05a5a");
    EXPECT_EQ(COLOR_LOSS().name(), "#58c58e");
    EXPECT_EQ(HEADERS().size(), COLUMN_COUNT);
    EXPECT_EQ(HEADERS().at(COL_SPARK), "近期曲线");
}

TEST(TableCellsTest, SortItemsCompareByNumberWhenBothHaveOne) {
    std::unique_ptr<QTableWidgetItem> nine(sort_item("9", 9));
    std::unique_ptr<QTableWidgetItem> ten(sort_item("10", 10));
    EXPECT_TRUE(*nine < *ten);
    EXPECT_FALSE(*ten < *nine);
    std::unique_ptr<QTableWidgetItem> zero(sort_item("0", 0));
    EXPECT_TRUE(*zero < *nine);  // a key of 0 is a key
    std::unique_ptr<QTableWidgetItem> dash(sort_item("—", std::nullopt));
    EXPECT_FALSE(dash->data(SortItem::ROLE_SORT).isValid());
    EXPECT_EQ(dash->text(), "—");
    // A pair with an unkeyed cell orders by text.
    EXPECT_TRUE(*ten < *dash);
    EXPECT_FALSE(*dash < *ten);
    std::unique_ptr<QTableWidgetItem> nan(sort_item("x", std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(nan->data(SortItem::ROLE_SORT).isValid());
    EXPECT_EQ(ROLE_TASK_KEY, 257);
    EXPECT_EQ(SortItem::ROLE_SORT, 263);
}

}  // namespace
}  // namespace orrery::ui::combat_review
