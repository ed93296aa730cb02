/*
 * Checks where the band engine puts bands on pages and when it draws them. Bands go in one after
 * the other and the engine gives each a page and a top; drawing waits for Finish, when the number
 * of pages is known. The first test runs without a writer and a painter and reads the placement
 * alone, the second draws into a real PDF.
 */
#include "reporter/U_BandEngine.h"

#include "reporter/tests/ReportTestSupport.h"

#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kro::reporter {
namespace {

TPrintedBand Band(const char* Name, double Height) {
    TPrintedBand b;
    b.Name = QString::fromLatin1(Name);
    b.Height = Height;
    return b;
}

TEST(TBandEngine, FreeSpaceAndPageBreaks) {
    TBandEngine engine({500, 300, 20}, nullptr, nullptr);
    engine.NewPage();
    EXPECT_EQ(engine.FreeSpace(), 280);
    // A page of 300 less the footer of 20 leaves 280: A takes 0 to 100 and B 100 to 280.
    engine.PrintBand(Band("A", 100));
    EXPECT_EQ(engine.FreeSpace(), 180);
    engine.PrintBand(Band("B", 180)); // exactly fits
    EXPECT_EQ(engine.FreeSpace(), 0);
    engine.PrintBand(Band("C", 1));   // does not fit: next page
    engine.PrintBand(Band("D", 400)); // taller than a page: a new page, cut at its end
    engine.PrintBand(Band("E", 10));
    engine.NewPage();
    engine.NewPage(); // an empty page is still a page
    engine.PrintBand(Band("F", 10));
    engine.Finish();
    const auto& p = engine.Printed();
    ASSERT_EQ(p.size(), 6u);
    const int pages[] = {1, 1, 2, 3, 4, 6};
    const double tops[] = {0, 100, 0, 0, 0, 0};
    for (std::size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p[i].Page, pages[i]) << i;
        EXPECT_EQ(p[i].Top, tops[i]) << i;
    }
    EXPECT_EQ(engine.Page(), 6);
}

TEST(TBandEngine, DrawsBandsAndFootersWithThePageCountOnEveryPage) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QPdfWriter writer(dir.filePath(QStringLiteral("bands.pdf")));
    writer.setResolution(96);
    QPainter painter(&writer);
    TBandEngine engine({700, 1000, 30}, &writer, &painter, QPointF(40, 40));
    std::vector<std::pair<int, int>> footers;
    std::vector<QRectF> areas;
    // The footer stands below the 970 that bands may use, moved by the origin of 40.
    engine.SetPageFooter([&](QPainter&, const QRectF& A, int Page, int Pages) {
        footers.emplace_back(Page, Pages);
        EXPECT_EQ(A, QRectF(40, 40 + 970, 700, 30));
    });
    engine.NewPage();
    // Two rows of 400 fit into 970, the third goes to page 2 and starts at the top again.
    for (int i = 0; i < 3; ++i) {
        engine.PrintBand(Band("Row", 400), [&](QPainter&, const QRectF& A) { areas.push_back(A); });
    }
    // Nothing is drawn before the end: only then is the number of pages known to every footer.
    EXPECT_TRUE(areas.empty());
    engine.Finish();
    painter.end();
    EXPECT_EQ(footers, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
    ASSERT_EQ(areas.size(), 3u);
    EXPECT_EQ(areas[0], QRectF(40, 40, 700, 400));
    EXPECT_EQ(areas[1], QRectF(40, 440, 700, 400));
    EXPECT_EQ(areas[2], QRectF(40, 40, 700, 400));
}

} // namespace
} // namespace kro::reporter
