// SPDX-License-Identifier: Apache-2.0
#pragma once

// Pictures the panel's tests write for a person to look at: <source>/tests/artifacts (not tracked).
#include <QDir>
#include <QString>

namespace zelvo::uitest {

inline QString artifactDir() {
    const QString dir = qEnvironmentVariable("ZELVO_SOURCE_DIR") + QStringLiteral("/tests/artifacts");
    QDir().mkpath(dir);
    return dir;
}

}  // namespace zelvo::uitest
