#pragma once
// The tab view that fills the main frame: "Image " in tab 0 and "Power Spectrum " in tab 1,
// the index of the tab last seen active, and the "Edit" context menu.
#include "app/CView.h"

#include <memory>

class CCommandRouter;
class QMenu;
class QTabWidget;

class CFremoraView : public CView
{
    Q_OBJECT
public:
    /// A view of doc that makes both pages on doc. pRouter (may be null) gives the context menu
    /// its actions.
    CFremoraView(CFremoraDoc& doc, CCommandRouter* pRouter, QWidget* pParent);
    Kind ViewKind() const override { return Kind::TabView; }

    /// Shows tab nTab and stores it as m_nActiveTab.
    void SetActiveTab(int nTab);
    /// The page of tab nTab; null outside 0 and 1.
    CView* Page(int nTab) const;
    QTabWidget* TabControl() const { return m_pTabs; }
    /// The "Edit" context menu with its actions brought up to date; null without a router.
    std::unique_ptr<QMenu> MakeContextMenu();

    int m_nActiveTab = 0; ///< 0 "Image ", 1 "Power Spectrum "

signals:
    /// The shown tab changed; its page is the view commands should go to.
    void ActiveTabChanged(int nTab);

protected:
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

private:
    CCommandRouter* m_pRouter;
    QTabWidget* m_pTabs;
};
