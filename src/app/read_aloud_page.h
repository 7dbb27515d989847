#pragma once

#include <memory>

namespace dorvu::ui {
class PageRegistry;
}

namespace dorvu::app {

class AppReadAloud;

// The Read Aloud page of the main window, made by the read-aloud command once it exists.
void registerReadAloudPage(ui::PageRegistry& pages, const std::unique_ptr<AppReadAloud>& readAloud);

}  // namespace dorvu::app
