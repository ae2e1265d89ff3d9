#pragma once
// One running copy of the program per data folder: a second copy would run
// every rule loop again on the same rules file, and every rule would fire
// twice.

namespace zavro::lib {

// Takes the instance lock of the application data folder, or ends this
// process with one sentence on standard error when another copy holds it.
// When the lock cannot be used at all (a file system without locks), says so
// and goes on; a data folder that cannot be found is left to the shell to
// report.
void hold_single_instance();

}  // namespace zavro::lib
