#pragma once

#include <QWidget>

class QLabel;

// The cover of the module list while no signing request is pending: an illustration, the
// title "Sign with Quillmark" and a description whose closing words "Learn more" lead to the
// help article. A tap anywhere on the description opens it.
class PlaceHolderView : public QWidget {
    Q_OBJECT
public:
    explicit PlaceHolderView(QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_titleLabel; }
    QLabel* subTitleLabel() const { return m_subTitleLabel; }
    QLabel* imageView() const { return m_imageView; }

    // The description's text, without styling.
    static QString descriptionText();

protected:
    virtual void layoutPlaceholder();
    virtual void handleTapOnLabel();

    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColors();
    void placeSubviews();

    QLabel* m_titleLabel = nullptr;
    QLabel* m_subTitleLabel = nullptr;
    QLabel* m_imageView = nullptr;
    bool m_applyingColors = false;
};
