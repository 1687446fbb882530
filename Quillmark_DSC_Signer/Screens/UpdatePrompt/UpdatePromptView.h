#pragma once

#include "UpdateInfo.h"

#include <QWidget>

class QLabel;
class QPushButton;

// The content of the update prompt: a package symbol, "New update is available!", the
// release notes as they came and a "Download new version" button that opens the download
// address. It does not scroll. The button, the one control, carries the title and the notes
// for screen readers.
class UpdatePromptView : public QWidget {
    Q_OBJECT
public:
    explicit UpdatePromptView(const UpdateInfo& updateInfo, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* releaseNotesLabel() const { return m_releaseNotesLabel; }
    QPushButton* downloadButton() const { return m_downloadButton; }

    // Opens the document's download address in the desktop's handler; nothing when it is not
    // an https address.
    void openDownload();

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    UpdateInfo m_updateInfo;
    QLabel* m_symbol = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLabel* m_releaseNotesLabel = nullptr;
    QPushButton* m_downloadButton = nullptr;
    bool m_applyingColors = false;
};
