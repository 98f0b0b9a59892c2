#pragma once
// An up-down arrow pair that reports steps; its owner keeps the value.
#include <QWidget>

class QToolButton;

/// Two arrow buttons stacked; each press (repeated while held) emits Stepped with +1 for the up
/// arrow and -1 for the down arrow. It holds no value and no range: the owner applies the step
/// and its own limits. It takes no focus.
class CSpinButton : public QWidget
{
    Q_OBJECT
public:
    explicit CSpinButton(QWidget* pParent = nullptr);

    QToolButton* UpButton() const { return m_pUp; }
    QToolButton* DownButton() const { return m_pDown; }

signals:
    void Stepped(int nStep);

private:
    QToolButton* m_pUp;
    QToolButton* m_pDown;
};
