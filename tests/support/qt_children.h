// Looking up a window's parts by object name in Qt tests.
#ifndef TESTS_SUPPORT_QT_CHILDREN_H
#define TESTS_SUPPORT_QT_CHILDREN_H

#include <QLatin1String>
#include <QObject>
#include <QWidget>

#include <gtest/gtest.h>

namespace support {

// The named child of parent; a test failure when there is none.
template <class T = QWidget>
T *child(const QObject *parent, const char *name)
{
	T *found = parent->findChild<T *>(QLatin1String(name));
	EXPECT_NE(found, nullptr) << name;
	return found;
}

}  // namespace support

#endif
