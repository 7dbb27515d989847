#pragma once

#include <QIcon>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The icon of another program, known by its desktop id: the entry's Icon, as a file or from the
// icon theme. Found icons are kept for the rest of the run; a miss is looked up again next time,
// so a program installed meanwhile is found.
namespace dorvu::ui {

std::optional<QIcon> appIcon(const std::string& desktopId);
// The same over given folders of desktop entries, with its own cache (tests).
std::optional<QIcon> appIcon(const std::string& desktopId, const std::vector<std::filesystem::path>& folders,
                             std::map<std::string, QIcon>& cache);
// The icon of an application known by its id as the mode bindings and statistics keep it (a
// well-known program's bundle identifier, else its desktop id): its installed entry's icon.
std::optional<QIcon> iconOfApp(const std::string& app);

}  // namespace dorvu::ui
