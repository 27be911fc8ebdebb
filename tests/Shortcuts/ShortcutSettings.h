#pragma once

#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Common/NotificationCenter.h"
#include "Veltrane/Core/Shortcuts/ShortcutDefaults.h"

#include <QFile>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace veltrane::test {

// The names of the in-process notices posted while it lives, in order.
class NoticeLog {
public:
    NoticeLog() {
        QObject::connect(&NotificationCenter::shared(), &NotificationCenter::posted, &context_,
                         [this](const QString& name, QObject*, const QVariantMap&) { names << name; });
    }
    QStringList names;

private:
    QObject context_;
};

// A fresh settings store of its own for each test, put in place of the
// user's for the shortcut stores.
class ShortcutSettingsTest : public ::testing::Test {
protected:
    QTemporaryDir folder_;
    UserDefaults defaults_{folder_.filePath(QStringLiteral("defaults.json"))};
    ShortcutDefaults::Scope scope_{defaults_};
};

// A settings store that cannot write: its folder would have to be made
// inside a plain file.
class UnwritableSettings {
public:
    UnwritableSettings() {
        QFile blocker(folder_.filePath(QStringLiteral("file")));
        [&] { ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); }();
        blocker.close();
        defaults = std::make_unique<UserDefaults>(folder_.filePath(QStringLiteral("file/defaults.json")));
    }
    QTemporaryDir folder_;
    std::unique_ptr<UserDefaults> defaults;
};

} // namespace veltrane::test
