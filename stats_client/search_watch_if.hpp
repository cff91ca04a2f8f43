#pragma once

namespace flashtally {

// Told after each attempt of the search for the statistics service that found nothing: someone who can tell an
// operator that it takes long. The first call comes with the first attempt.
class Search_watch_if {
public:
    virtual ~Search_watch_if() = default;
    virtual void still_missing() = 0;
};

}  // namespace flashtally
