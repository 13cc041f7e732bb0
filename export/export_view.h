// The view through which the export logic reports to a window (or to the
// command line's rows); row = index of the task in the list.
#pragma once

#include <string>

class export_view {
  public:
    virtual ~export_view() = default;
    virtual void set_progress(int row, const std::string& text) = 0;
    virtual void set_description(int row, const std::string& text) = 0;
    virtual void set_status(const std::string& text) = 0;
    virtual void set_close_caption(const std::string& text) = 0;
};
