// loaded_plugin.h - the plug-in every host-level test drives: the built
// library loaded through its table, with a test failure if it did not load.
#ifndef EMLTEST_LOADED_PLUGIN_H
#define EMLTEST_LOADED_PLUGIN_H

#include <gtest/gtest.h>

#include "emlhost_lib.h"

namespace emltest {

inline const emlhost::Plugin &loadedPlugin() {
    const emlhost::Plugin &loaded = emlhost::defaultPlugin();
    if (!loaded.ok()) ADD_FAILURE() << "plug-in not loaded: " << loaded.error();
    return loaded;
}

}  // namespace emltest

#endif  // EMLTEST_LOADED_PLUGIN_H
