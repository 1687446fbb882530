/*
 * On load, builds the update page from the stored update information and fills the screen edge to
 * edge; without that information the page stays empty.
 */
#include "UpdatePropmtViewController.h"

#include "UpdatePromptView.h"

#include <QVBoxLayout>

UpdatePropmtViewController::UpdatePropmtViewController(QWidget* parent)
    : ViewController(parent) {}

void UpdatePropmtViewController::viewDidLoad() {
    if (!m_updateInfo) {
        return;
    }
    m_promptView = new UpdatePromptView(*m_updateInfo, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_promptView);
}
