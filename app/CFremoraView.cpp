/*
 * Hosts two pages over one document in a bottom-tabbed tab widget and keeps m_nActiveTab in step
 * with the tab shown. Every tab change, whether a click or a SetActiveTab call, is sent out as
 * ActiveTabChanged so the frame can direct commands to that page. The right-click menu is rebuilt
 * from the router's shared actions on each request and lives only while it is open.
 */
#include "app/CFremoraView.h"

#include "app/CCommandRouter.h"
#include "app/CImageView.h"
#include "app/CPowerSpectrumView.h"
#include "app/CommandIcons.h"
#include "app/CommandIds.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QTabWidget>
#include <QVBoxLayout>

CFremoraView::CFremoraView(CFremoraDoc& doc, CCommandRouter* pRouter, QWidget* pParent)
    : CView(doc, pParent), m_pRouter(pRouter), m_pTabs(new QTabWidget(this))
{
    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->addWidget(m_pTabs);
    m_pTabs->setTabPosition(QTabWidget::South);
    m_pTabs->setIconSize(QSize(24, 24));
    m_pTabs->setDocumentMode(true);
    m_pTabs->addTab(new CImageView(doc, m_pTabs), MakeCommandIcon(QStringLiteral("imagewindow")),
                    QStringLiteral("Image "));
    m_pTabs->addTab(new CPowerSpectrumView(doc, m_pTabs), MakeCommandIcon(QStringLiteral("spectrumwindow")),
                    QStringLiteral("Power Spectrum "));
    // This handler is the only path by which a click on a tab reaches m_nActiveTab.
    connect(m_pTabs, &QTabWidget::currentChanged, this, [this](int nTab) {
        m_nActiveTab = nTab;
        emit ActiveTabChanged(nTab);
    });
}

void CFremoraView::SetActiveTab(int nTab)
{
    m_pTabs->setCurrentIndex(nTab);
    // Also stored here because currentChanged is not emitted when nTab is already current.
    m_nActiveTab = nTab;
}

CView* CFremoraView::Page(int nTab) const
{
    // Null when nTab has no page or its page is not a CView.
    return qobject_cast<CView*>(m_pTabs->widget(nTab));
}

std::unique_ptr<QMenu> CFremoraView::MakeContextMenu()
{
    if (!m_pRouter)
        return nullptr;
    // Cut and Paste have no handler and show disabled.
    auto pMenu = std::make_unique<QMenu>(QStringLiteral("Edit"), this);
    for (int nID : {cmd::kEditCut, cmd::kEditCopy, cmd::kEditPaste}) {
        pMenu->addAction(m_pRouter->Action(nID));
        m_pRouter->UpdateAction(nID);
    }
    return pMenu;
}

void CFremoraView::contextMenuEvent(QContextMenuEvent* pEvent)
{
    if (std::unique_ptr<QMenu> pMenu = MakeContextMenu())
        pMenu->exec(pEvent->globalPos());
}
