#pragma once

#include <QWidget>
#include <optional>

#include "storage/project_library.h"

namespace dorvu::ui {

// A small round dot in a project's colour; without a colour, a thin ring in the secondary text
// colour. It carries no accessible name: the project's name always stands beside it.
class ProjectDot final : public QWidget {
 public:
  ProjectDot(std::optional<ProjectColour> colour, int size, QWidget* parent = nullptr);
  void setColour(std::optional<ProjectColour> colour);
  std::optional<ProjectColour> colour() const { return m_colour; }
  QSize sizeHint() const override { return {m_size, m_size}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<ProjectColour> m_colour;
  int m_size;
};

}  // namespace dorvu::ui
