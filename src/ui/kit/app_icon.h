#pragma once

#include <QIcon>
#include <QImage>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The icon of another program, known by its desktop id: its entry's Icon, as a file or from the
// icon theme, else the one a running window of it carries. Found icons are kept for the rest of
// the run; a miss is looked up again next time, so a program installed or started meanwhile is
// found.
namespace dorvu::ui {

// The icon a running window of the program with this desktop id (no ".desktop") carries.
using RunningIcon = std::function<std::optional<QImage>(const std::string& desktopId)>;

std::optional<QIcon> appIcon(const std::string& desktopId);
// The same over given folders of desktop entries and running windows, with its own cache (tests).
std::optional<QIcon> appIcon(const std::string& desktopId, const std::vector<std::filesystem::path>& folders,
                             std::map<std::string, QIcon>& cache, const RunningIcon& running = {});
// The icon of an application known by its id as the mode bindings and statistics keep it (a
// well-known program's bundle identifier, else its desktop id): its installed entry's or its
// running window's icon.
std::optional<QIcon> iconOfApp(const std::string& app);

}  // namespace dorvu::ui
