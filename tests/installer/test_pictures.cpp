// The installer's pictures: every one in its resources shows something, and
// every one its style sheet and code name is there, hover and pressed looks
// included.
#include "picture_checks.h"

#include <QFile>

#include <gtest/gtest.h>

TEST(InstallerPicturesTest, EveryResourceAndNamedPictureShowsSomething)
{
    Q_INIT_RESOURCE(installer);
    const QStringList pictures = resourcePictures();
    EXPECT_GE(pictures.size(), 14);
    expectVisiblePictures(pictures);

    QStringList named = styleSheetPictures(QStringLiteral(":/def.css"));
    EXPECT_GE(named.size(), 13);
    named << ":/app.ico";
    for (const char* family : {"close", "min", "path_chooser"}) {
        named << QStringLiteral(":/pix/%1_hover.png").arg(family) << QStringLiteral(":/pix/%1_pressed.png").arg(family);
    }
    for (const QString& name : named) EXPECT_TRUE(QFile::exists(name)) << name.toStdString();
    expectVisiblePictures(named);
}
