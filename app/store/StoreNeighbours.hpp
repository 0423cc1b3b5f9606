// The managers the central store calls, each behind its interface. One struct, so that every
// place that builds a store (the application, the tests, the benchmarks) hands them over the same
// way; the references must outlive the store.
#pragma once

#include "app/capture/VirtualDisplayManagerApi.hpp"
#include "app/community/CommunityFeedManagerApi.hpp"
#include "app/devicebook/DeviceBookStoreApi.hpp"
#include "app/proxy/DockProxyManagerApi.hpp"
#include "app/sharing/HostAppLibraryCatalogApi.hpp"
#include "app/sharing/MultiWindowCaptureManagerApi.hpp"
#include "app/sidechannels/ClientNotificationManagerApi.hpp"
#include "app/sidechannels/ClipboardSyncManagerApi.hpp"
#include "app/sidechannels/HostAudioStreamerApi.hpp"
#include "app/sidechannels/InputInjectorApi.hpp"
#include "app/sidechannels/NotificationBadgeMonitorApi.hpp"
#include "app/updater/AppUpdaterApi.hpp"

namespace quorvi::app {

struct StoreNeighbours {
    AppUpdaterApi& updater;
    CommunityFeedManagerApi& communityFeed;
    InputInjectorApi& inputInjector;
    MultiWindowCaptureManagerApi& captureManager;
    ClipboardSyncManagerApi& clipboardSync;
    NotificationBadgeMonitorApi& notificationMonitor;
    ClientNotificationManagerApi& clientNotificationManager;
    DeviceBookStoreApi& deviceBook;
    HostAudioStreamerApi& audioStreamer;
    VirtualDisplayManagerApi& virtualDisplayManager;
    MobileViewportCoordinatorApi& mobileViewportCoordinator;
    DockProxyManagerApi& dockProxyManager;
    HostAppLibraryCatalogApi& hostAppLibrary;
};

}  // namespace quorvi::app
