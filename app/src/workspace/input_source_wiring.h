#pragma once

namespace zorv {

class InputSourceWidget;
class ProjectController;

// Fills the input sources panel's hooks from the open project's session, the frame exclusions
// and the system's folder browser, and rebuilds its rows when the open result or the project's
// kind changes. Hooks already set are kept. The session must outlive the panel.
void wireInputSourceProject(InputSourceWidget &widget, ProjectController &project);

} // namespace zorv
