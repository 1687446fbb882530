#pragma once

#include "UpdateInfo.h"
#include "ViewController.h"

#include <optional>

class UpdatePromptView;

// The page that replaces the window's content when a newer version exists. It has no way
// back: it stays until a deep link replaces the root. Without update information it stays
// empty.
class UpdatePropmtViewController : public ViewController {
    Q_OBJECT
public:
    explicit UpdatePropmtViewController(QWidget* parent = nullptr);

    const std::optional<UpdateInfo>& updateInfo() const { return m_updateInfo; }
    // Set by the creator before the screen is shown.
    void setUpdateInfo(const UpdateInfo& info) { m_updateInfo = info; }

    UpdatePromptView* promptView() const { return m_promptView; }

protected:
    void viewDidLoad() override;

private:
    std::optional<UpdateInfo> m_updateInfo;
    UpdatePromptView* m_promptView = nullptr;
};
