/*
 * Keeps the document's path absolute and builds the frame's titles from it: the path's file name,
 * or "Untitled" while no path is set, then the product name.
 */
#include "app/CSingleDocument.h"

#include "app/AppTexts.h"
#include "platform/FilePath.h"

#include <QFileInfo>

void CSingleDocument::SetPathName(const QString& strPath)
{
    m_strPathName = QFileInfo(strPath).absoluteFilePath();
    OnTitleChanged();
}

QString CSingleDocument::GetTitle() const
{
    return m_strPathName.isEmpty() ? QStringLiteral("Untitled") : DisplayFilePath(QFileInfo(m_strPathName).fileName());
}

QString CSingleDocument::GetWindowTitle() const
{
    return GetTitle() + QStringLiteral(" - ") + g_strProductName;
}
