// The updater's pictures: every one in its resources shows something, and
// every one its style sheet and code name is there.
#include "picture_checks.h"

#include <QFile>

#include <gtest/gtest.h>

TEST(UpdaterPicturesTest, EveryResourceAndNamedPictureShowsSomething)
{
    Q_INIT_RESOURCE(updater);
    const QStringList pictures = resourcePictures();
    // The panel and the icon; the buttons are the suite's, drawn by its style.
    EXPECT_EQ(pictures.size(), 2);
    expectVisiblePictures(pictures);

    QStringList named = styleSheetPictures(QStringLiteral(":/def.css"));
    EXPECT_EQ(named.size(), 1);
    named << ":/app.ico";
    for (const QString& name : named) EXPECT_TRUE(QFile::exists(name)) << name.toStdString();
    expectVisiblePictures(named);
}
