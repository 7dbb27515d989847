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

}  // namespace dorvu::ui
