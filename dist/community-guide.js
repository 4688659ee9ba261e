// The prose of the community section's Guidelines, How It Works and Developers tabs. Our own
// markup; links marked data-external open in the desktop's browser.
import { GAME_RULES_URL, CONTACT_URL } from './site-links.js';
import { THEME_VARIABLES, VAR_LABELS } from './theme-data.js';

const link = (url, text) => '<a href="' + url + '" data-external>' + text + '</a>';
const code = (text) => '<pre class="community-code"><code>' + text.replace(/&/g, '&amp;').replace(/</g, '&lt;') + '</code></pre>';
const apiTable = (rows) =>
  '<table class="community-api"><tbody>' +
  rows.map(([m, what]) => '<tr><td><code>' + m + '</code></td><td>' + what + '</td></tr>').join('') +
  '</tbody></table>';

const GUIDELINES = `
<h3>Community Guidelines</h3>
<p>The Community is where players share the plugins they made for Brimble. Keep it useful and friendly by following these rules.</p>
<h4>What may be published</h4>
<ul>
  <li>Plugins that help you play: panels, trackers, maps, sound packs, helpers for the interface.</li>
  <li>Plugins must follow the game's rules (${link(GAME_RULES_URL, 'the Ombrelund rules')}). Plugins that play the game unattended where the rules forbid it, that farm, or that give an unfair edge over other players are removed.</li>
  <li>No code that harms the user: no collecting passwords, no sending your data elsewhere without saying so, no hidden downloads, no obfuscated code.</li>
  <li>No offensive, hateful or sexual content in names, descriptions, screenshots or READMEs.</li>
  <li>Publish your own work, or work you have the right to share, and give credit where it is due.</li>
  <li>Describe honestly what the plugin does. Use a plugin id of your own; one id belongs to one author.</li>
</ul>
<h4>Reporting</h4>
<p>Open a plugin and press <strong>Report</strong> when it breaks these rules or does something harmful. Say what you saw; reports go to the moderators and are not shown to other players.</p>
<h4>Moderation</h4>
<p>Moderators may remove a plugin from public view, restore it, feature good plugins, and suspend accounts that break the rules. Every moderation action is recorded in a log that the moderators can read.</p>
<h4>Privacy</h4>
<p>Your display name is shown on the plugins you publish. Your e-mail address is used to sign in and is visible to moderators only. Questions: ${link(CONTACT_URL, 'contact us')}.</p>
`;

const HOW = `
<h3>How It Works</h3>
<h4>Installing</h4>
<p>Browse or search the catalogue and open a plugin to see its screenshots and description. <strong>Install</strong> downloads it into your plugins folder and starts it at once; it then appears in the Plugins section beside your other plugins, where you can disable, reload or remove it.</p>
<h4>Updates</h4>
<p>When an author publishes a newer version, its card shows <em>Update</em> and the detail view offers <strong>Update to</strong> the new version. At start-up Brimble tells you when plugins you installed from the Community have updates. Updating keeps the plugin's stored data.</p>
<h4>Publishing</h4>
<p>Sign in, press <strong>Publish</strong>, choose one of your installed plugins, describe it and add up to three screenshots. A <code>README.md</code> in the plugin folder becomes its <em>Read me</em>. To publish an update, raise the version in <code>manifest.json</code> and publish again.</p>
<h4>Likes</h4>
<p>Signed-in players can like a plugin once; press the heart again to take the like back. <em>Most Popular</em> sorts by likes.</p>
<h4>Safety</h4>
<p>Community plugins are written by players and are not reviewed before they appear. A plugin runs inside Brimble with the same rights as Brimble itself, so install plugins from authors you trust, read what they say they do, and report anything suspicious.</p>
<h4>Accounts</h4>
<p>An account needs only an e-mail address and a password. You can delete it at any time with <strong>Delete Account</strong>: your published plugins are removed from the catalogue and your profile is deleted. Need help? ${link(CONTACT_URL, 'Contact us')}.</p>
`;

const themeGrid =
  '<div class="community-theme-vars">' +
  THEME_VARIABLES.map((v) => '<div><code>' + v + '</code><span>' + VAR_LABELS[v] + '</span></div>').join('') +
  '</div>';

const DEVELOPERS = `
<h3>Writing Plugins</h3>
<p>A plugin is a folder of web files. Brimble loads it into its own window: the plugin's script gets a <code>client</code> object, and its panel can be docked, tabbed or floated like any other.</p>
<h4>A first plugin</h4>
<div class="community-file-tree"><div>hello-panel/</div><div>&nbsp;&nbsp;manifest.json</div><div>&nbsp;&nbsp;panel.html</div><div>&nbsp;&nbsp;panel.css</div><div>&nbsp;&nbsp;index.js</div><div>&nbsp;&nbsp;README.md <em>(optional)</em></div></div>
${code(`{
  "id": "hello-panel",
  "name": "Hello Panel",
  "version": "1.0.0",
  "author": "You",
  "description": "Counts the lines the game sends.",
  "main": "index.js",
  "panel": { "html": "panel.html", "css": "panel.css", "title": "Hello" },
  "minClientVersion": "1.16.0"
}`)}
${code(`<div id="hello-panel-count">0 lines</div>
<button id="hello-panel-look">Look</button>`)}
${code(`#hello-panel-count { color: var(--accent); padding: 6px; }`)}
${code(`let lines = 0;
client.on('line', () => {
  lines++;
  document.getElementById('hello-panel-count').textContent = lines + ' lines';
});
document.getElementById('hello-panel-look').addEventListener('click', () => client.send('look'));
client.echo('Hello Panel loaded.');`)}
<p>Open Settings, Plugins, press <strong>+ Install</strong> and choose the folder. After changing a file, press <strong>Reload</strong> on its card (Brimble also reloads plugins whose files change).</p>
<h4>The client object</h4>
${apiTable([
  ['client.send(command)', 'sends a command to the game, through aliases, as if typed'],
  ['client.sendSilent(command)', 'the same as send'],
  ['client.echo(text)', 'shows a local message in the output'],
  ['client.on(event, fn) / off', '"line" (text, segments), "gmcp" (module, data), "command" (text)'],
  ['client.onUnload(fn)', 'runs when the plugin is disabled, reloaded or removed'],
  ['client.intercept.incoming(fn)', 'fn({text, segments}) returns the line, a changed line, or null to hide it'],
  ['client.intercept.outgoing(fn)', 'fn(command) returns the command, a changed one, or null to drop it'],
  ['client.triggers.create({pattern, action}) / remove(id)', 'a trigger of your own on a regular expression or text'],
  ['client.timers.create({interval, action, repeat}) / remove(id)', 'a one-shot or repeating timer in milliseconds'],
  ['client.bus.publish(topic, data)', 'delivers to every subscriber of every plugin, yours too'],
  ['client.bus.subscribe(topic, fn) / unsubscribe', 'fn(data, fromPluginId)'],
  ['client.storage.get(key) / set(key, value) / delete(key)', 'persistent JSON values of this plugin (promises)'],
  ['client.panels.register({html, dock})', 'adds a panel at run time'],
  ['client.panels.addTitlebarButton({id, icon, title, className, onClick})', 'a button in the panel’s title bar; returns {remove}'],
  ['client.panels.registerLayoutSnapshot({get, apply})', 'keeps panel state in saved layouts'],
  ['client.commands.register({id, name, action, category, defaultShortcut})', 'a command palette entry'],
  ['client.contextActions.register({type, label, handler})', 'a right-click entry on game objects: "object", "living", "invobject", "exit", "player", "send", "shopitem"'],
  ['client.registerFunction(name, fn)', 'callable from a trigger’s "RunScript" action'],
  ['client.invoke(command, args)', 'calls a backend command (a promise)'],
  ['client.room, client.char, client.group', 'the latest room and character data from GMCP (read only)'],
])}
${code(`client.on('gmcp', (module, data) => {
  if (module === 'room.info') client.echo('Entered ' + data.name);
});
client.intercept.outgoing((cmd) => (cmd === 'hp' ? 'score' : cmd));
const id = client.timers.create({ interval: 60000, repeat: true, action: () => client.send('save') });
client.onUnload(() => client.timers.remove(id));
client.storage.set('seen', { count: 3 }).then(() => client.storage.get('seen')).then((v) => client.echo(v.count));`)}
<h4>Page functions</h4>
<p>Test that each is a function before calling it.</p>
${apiTable([
  ['window.__brimbleAutoSaveLayout()', 'saves the layout after a change your panel made'],
  ['window.__brimbleFloatPanel(pluginId, options)', 'shows a panel in a floating window'],
  ['window.__brimbleGetPresets()', 'the layout presets: [{id, name, builtin}]'],
  ['window.__brimbleLoadPreset(id)', 'applies a layout preset'],
  ['window.__brimbleSaveCustomPreset(name) / __brimbleDeleteCustomPreset(id)', 'custom layout presets'],
  ['window.__brimbleCompareSemver(a, b)', 'compares two versions: below, equal or above 0'],
])}
<h4>Backend commands for plugins</h4>
${apiTable([
  ['http_post_form', 'client.invoke("http_post_form", {url, fields}) posts a form to a web service'],
  ['open_external_url', 'client.invoke("open_external_url", {url}) opens an http or https address in the desktop’s browser'],
])}
<h4>Common patterns</h4>
<ul>
  <li><strong>Capturing a command's output</strong>: send the command, collect lines from an incoming interceptor until the prompt line arrives, then stop collecting (and hide the lines by returning null if you show them in your panel).</li>
  <li><strong>Reacting to typed commands</strong>: <code>client.on('command', fn)</code> sees every command sent, including your own. A line the game hides (a password, typed or sent by the automatic login) is never shown to plugins: outgoing interceptors and command handlers get the empty text and a second argument <code>{hidden: true}</code>, interceptors cannot change it, and the "command-sent" event carries the empty text.</li>
  <li><strong>Room changes</strong>: listen for the "room.info" GMCP message, or read <code>client.room</code>.</li>
  <li><strong>Large stored data</strong>: keep one key per record set rather than one huge value, and write after a change, not on every line.</li>
  <li><strong>Scope your queries</strong>: look elements up inside your own panel, not in the whole document.</li>
  <li><strong>Prefix element ids</strong> with your plugin id: ids are not scoped, and another plugin may use the same one.</li>
</ul>
<h4>Theme colours</h4>
<p>Use these variables in your CSS so your panel follows the user's theme:</p>
${themeGrid}
`;

export const TAB_HTML = { guidelines: GUIDELINES, how: HOW, developers: DEVELOPERS };
