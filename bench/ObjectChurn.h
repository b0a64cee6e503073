// GL objects made or deleted across a few frames. The census of live names alone cannot see an
// object that is deleted and made again under the same name (drivers hand freed names out
// again), so every live object also gets a debug label before the frames; an object that
// lost its label afterwards was replaced.
#pragma once

#include <string>
#include <vector>

#include "host/GLState.h"

namespace bench {

struct ObjectChurn {
    std::vector<std::string> made;      // live after, not before
    std::vector<std::string> deleted;   // live before, not after
    std::vector<std::string> replaced;  // live before and after, but a new object under the name

    bool None() const { return made.empty() && deleted.empty() && replaced.empty(); }
};

class ObjectWatch {
public:
    // Takes the census and labels every live object.
    ObjectWatch();
    // What changed since the constructor.
    ObjectChurn Since() const;

private:
    host::GLObjectCensus before;
};

}  // namespace bench
