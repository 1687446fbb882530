#pragma once

#include <QListWidget>

// A list whose rows are widgets (setItemWidget) that assistive technology can read and use.
// Qt's own accessibility for a list view knows only the items of its model: a screen reader
// would meet one unnamed item per row and never the buttons in it. This list shows assistive
// technology its row widgets instead: each row is a list item named by the row widget's
// accessible name (its description goes along), holding the row's labels and buttons as they
// are, so a row's button is a push button that can be focused and pressed.
class AccessibleListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit AccessibleListWidget(QWidget* parent = nullptr);

    // setItemWidget for a row: marks the widget as a row first, so that assistive technology
    // meets it as a list item from its first look on.
    void setRowWidget(QListWidgetItem* item, QWidget* row);

    // Names a row for assistive technology by its texts (the empty ones left out), and gives
    // the same words to the row's button as its description, so that one "Login" or "Sign"
    // can be told from the next.
    static void nameRow(QWidget* row, QWidget* button, const QStringList& texts);

    // The widget shown in a row, or null.
    QWidget* rowWidget(int row) const;
    // The row whose widget is, or holds, widget; -1 when none does.
    int rowOf(const QWidget* widget) const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
