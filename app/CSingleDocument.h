#pragma once
// The program's one document as the window sees it: the path of the opened file and the title
// shown in the frame ("<name> - Fremora").
#include <QString>

class CSingleDocument
{
public:
    virtual ~CSingleDocument() = default;

    /// The path of the opened file; empty before the first successful open.
    const QString& GetPathName() const { return m_strPathName; }
    /// Takes strPath as the document's path; the title becomes its file name.
    void SetPathName(const QString& strPath);
    /// The file name of the path, or "Untitled" before a file is opened.
    QString GetTitle() const;
    /// "<title> - Fremora".
    QString GetWindowTitle() const;

protected:
    /// Called after the path, and so the title, changed.
    virtual void OnTitleChanged() {}

private:
    QString m_strPathName;
};
