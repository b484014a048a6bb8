#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QWidget>

namespace platform {

// One component of a window: its name, the class it stands for (the names the
// translation recognises, such as "TTntLabel" or "TLabel") and the Qt object.
struct ComponentRecord {
    QString name;
    QString className;
    QObject* object = nullptr;
};

// A window's own list of components in creation order. The language manager
// walks it to translate the window; components not in it are never touched.
class FormComponents {
public:
    FormComponents(QWidget* form, const QString& name);
    virtual ~FormComponents() = default;

    QWidget* formWidget() const { return m_form; }
    QString formName() const { return m_name; }
    const QList<ComponentRecord>& components() const { return m_components; }

    // Records the object under its name; the Qt object name becomes the name too.
    template <class T> T* addComponent(T* object, const QString& name, const QString& className)
    {
        object->setObjectName(name);
        m_components.append({ name, className, object });
        return object;
    }

    QObject* component(const QString& name) const;

private:
    QWidget* m_form;
    QString m_name;
    QList<ComponentRecord> m_components;
};

} // namespace platform
