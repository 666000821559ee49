#pragma once

namespace zorv {

class ImageController;
class InputSourceWidget;
class ProjectController;

// Fills the input sources panel's hooks from the open project's session, the frame exclusions
// and the system's folder browser, and rebuilds its rows when the open result or the project's
// kind changes. Hooks already set are kept. The session must outlive the panel.
void wireInputSourceProject(InputSourceWidget &widget, ProjectController &project);

// Fills the panel's hooks from the image controller (the frames of every source, the shown
// source, the 360 check, the thumbnail and the in-use check before a removal) and rebuilds its
// rows when the lists or the excluded frames change. Hooks already set are kept.
void wireInputSourceImages(InputSourceWidget &widget, ImageController &images);

} // namespace zorv
