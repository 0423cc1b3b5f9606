// The Qt headers most of the application's Qt files include, precompiled with the common ones for
// the targets that link Qt (cmake/QuorviPch.cmake).
#pragma once

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QObject>
#include <QString>
