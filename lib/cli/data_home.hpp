// Where skedtone keeps what it makes for the user when the user names no
// place: the user's data directory, as the XDG base directories say.
#pragma once

#include <string>
#include <string_view>

namespace skedtone::cli {

// $XDG_DATA_HOME/skedtone/NAME, else ~/.local/share/skedtone/NAME; empty
// when neither is known (XDG_DATA_HOME counts only as an absolute path).
std::string user_data_file(std::string_view name);

}  // namespace skedtone::cli
