// Client objects handed to plugins. For now a client only knows its plugin id;
// the plugin API fills in the rest.
export function createClientApi(pluginId, entry) {
  return { id: pluginId, entry };
}
