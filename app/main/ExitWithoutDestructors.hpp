// How a run of the application ends, whoever calls exit(): main's own return, or Qt's when its X
// connection breaks (the X server went away; Qt then calls exit(1) from inside the event loop).
// The core keeps process-wide worker threads (the shared LAN service) that are never joined, and
// when Qt ends the process the runtimes' own workers still run; the exit-time destructors
// (OpenSSL's among them) would crash those threads, so the process ends without them.
#pragma once

namespace quorvi::app {

// Makes every later exit() flush the standard streams and end the process with its status at
// once, before the exit-time destructors registered until now. Called again after start-up, it
// also comes before those of what start-up made.
void endExitsWithoutDestructors();

}  // namespace quorvi::app
