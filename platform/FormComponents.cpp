/*
 * Names the window after its form and looks components up by name, giving the first match in
 * creation order, or null.
 */
#include "FormComponents.h"

namespace platform {

FormComponents::FormComponents(QWidget* form, const QString& name)
    : m_form(form)
    , m_name(name)
{
    form->setObjectName(name);
}

QObject* FormComponents::component(const QString& name) const
{
    for (const ComponentRecord& record : m_components) {
        if (record.name == name)
            return record.object;
    }
    return nullptr;
}

} // namespace platform
