#pragma once

namespace zorv {

// The main screen around the home tab, as the home feed's actions need it. The shell implements
// it over whichever main screen is open; the home feed keeps no main screen of its own.
class MainScreenTabs
{
public:
    virtual ~MainScreenTabs() = default;

    // Shows tab `index` (0 home, 1 my projects); does nothing while no main screen is open.
    virtual void showTab(int index) = 0;
};

} // namespace zorv
