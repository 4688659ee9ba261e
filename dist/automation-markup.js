// Static markup of the Helpers window and its editors: no user text goes in here.
import { closeButtonHtml as close } from './automation-dom.js';

const footer = (prefix) => `
      <div class="automation-form-error hidden" id="${prefix}-error" role="alert"></div>
      <div class="modal-footer">
        <button id="${prefix}-delete" class="btn-danger hidden">Delete</button>
        <div class="spacer"></div>
        <button id="${prefix}-cancel" class="btn-secondary">Cancel</button>
        <button id="${prefix}-save" class="btn-primary">Save</button>
      </div>`;

const toolbar = (add, id, extra = '') => `
        <div class="automation-toolbar">
          <button id="add-${id}-btn" class="btn-primary">${add}</button>${extra}
          <div class="spacer"></div>
          <button id="delete-all-${id}-btn" class="btn-danger">Delete All</button>
        </div>`;

const GUIDE = `
        <div class="automation-guide">
          <h3>What aliases are</h3>
          <p>An alias turns a short word you type into one or more full commands. Brimble expands it on your
          side, before anything reaches the game, and keeps it in your Brimble profile.</p>
          <h3>Brimble aliases and the game's own aliases</h3>
          <p>The game has an <code>alias</code> command of its own. Those aliases live on the game's server, so they
          follow your character to any client; Brimble's live in your profile on this computer. Brimble matches
          keywords without regard to case, and it does not expand the game's own tokens: a line the game is meant
          to expand passes through untouched.</p>
          <h3>Making one</h3>
          <p>On the Aliases tab press <b>+ Add Alias</b> (or <b>Wizard</b>). The <b>Pattern</b> is the keyword you
          type, the <b>Expansion</b> what gets sent. Keyword <code>kb</code> with expansion <code>kill bandits</code>
          sends <code>kill bandits</code> whenever you type <code>kb</code>.</p>
          <h3>Arguments</h3>
          <ul>
            <li><code>$1$</code> to <code>$9$</code>: the first to ninth word typed after the keyword.</li>
            <li><code>$*$</code>: everything typed after the keyword; <code>$0</code>: the keyword itself.</li>
            <li>The trailing <code>$</code> may be left out: <code>$1</code> works too.</li>
            <li>When the expansion uses no token at all, whatever you typed after the keyword is appended.</li>
          </ul>
          <h3>Defaults, ranges and conditionals</h3>
          <ul>
            <li><code>\${1:me}</code>: the first word, or <code>me</code> when none was typed.</li>
            <li><code>\${1-2}</code>: words one to two; <code>\${3-}</code>: word three and all after it.</li>
            <li><code>\${if1:A:B}</code>: <code>A</code> when a first word was typed, else <code>B</code>.</li>
            <li><code>$$</code>: a literal dollar sign.</li>
          </ul>
          <h3>Several commands</h3>
          <p>Separate commands with <code>;</code>: <code>get sword from scabbard;wield sword</code> sends two.
          Write <code>\\;</code> for a semicolon that should be sent as text.</p>
          <h3>Regex mode</h3>
          <p>Tick <b>Regex</b> and the pattern becomes a regular expression matched against the whole line you type.
          Then <code>$1</code>, <code>$2</code> are its capture groups and <code>$0</code> the whole match. A pattern
          without parentheses has no groups, so <code>$1</code> comes out empty.</p>
          <h3>Pitfalls</h3>
          <ul>
            <li>A keyword that is also a real command hides that command: <code>look</code> as a keyword stops you looking.</li>
            <li>Keywords match the first word only: <code>kb</code> does not fire inside <code>say kb</code>.</li>
            <li>In regex mode, anchor your pattern (<code>^</code> and <code>$</code>) or it matches in the middle of lines.</li>
          </ul>
          <h3>Advanced</h3>
          <ul>
            <li><b>Combos</b>: chain the steps of a routine, such as <code>get bandage from pack;apply bandage to me;put bandage in pack</code>.</li>
            <li><b>Notes to yourself</b>: a command <code>#echo Shield up!</code> prints a line locally and sends nothing.</li>
            <li><b>Default targets</b>: <code>prot</code> with <code>perform major shield on \${1:me}</code> shields you, <code>prot bob</code> shields bob.</li>
            <li><b>Usage lines</b>: <code>\${if1:give $1$ to $2$:#echo usage: gt item person}</code> prints how to use it when typed bare.</li>
            <li><b>Let the game parse</b>: pass <code>$*$</code> on and let the game's object parser understand
            <code>second sword</code> or <code>all coins</code>.</li>
            <li><b>Stable handles</b>: name items the way the game's parser always finds them (<code>sword 2</code>),
            not by words that change as items come and go.</li>
            <li><b>Routes</b>: <code>gohome</code> with <code>n;n;ne;e;e</code> walks a fixed path; an expansion such as <code>#walk 2n3e</code> walks too, also from a trigger or timer command.</li>
            <li><b>Aliases that call aliases</b>: an expansion may use another keyword (<code>route-a</code> calling
            <code>route-b</code>). Brimble stops a loop and prints a one-line notice.</li>
            <li><b>Limits</b>: the game queues commands and limits how often a command may repeat; long chains may be
            cut short by the game, not by Brimble.</li>
            <li><b>Triggers are different</b>: triggers match what the game prints, not what you type. Use a trigger to
            react to the game, an alias to type less.</li>
          </ul>
          <h3>Alias cookbook</h3>
          <p>Ready-made aliases: <b>Add</b> puts one in your profile, <b>Wizard</b> opens it in the alias wizard to change first.</p>
          <div id="alias-cookbook" class="alias-cookbook"></div>
        </div>`;

const ACTIONS_FIELD = (id) => `
        <div class="automation-actions-head">Actions <button type="button" id="${id}-add-action" class="btn-secondary">+ Add Action</button></div>
        <div id="${id}-actions" class="action-list"></div>`;

export const AUTOMATION_HTML = `
  <div id="automation-modal" class="modal hidden">
    <div class="modal-content modal-wide automation-content">
      <div class="modal-header"><h2>Helpers</h2>${close('automation-modal')}</div>
      <div class="automation-tabs" role="tablist">
        <button class="automation-tab current" data-tab="triggers">Triggers</button>
        <button class="automation-tab" data-tab="aliases">Aliases</button>
        <button class="automation-tab" data-tab="timers">Timers</button>
        <button class="automation-tab" data-tab="vitals">Vitals</button>
        <button class="automation-tab" data-tab="guide">Guide</button>
      </div>
      <div class="modal-body automation-body">
        <div class="automation-panel" data-panel="triggers">${toolbar(
          '+ Add Trigger',
          'trigger',
          `
          <button id="trigger-wizard-btn" class="btn-secondary">Wizard</button>
          <button id="trigger-catalog-btn" class="btn-secondary">Catalog</button>`,
        )}
          <div id="triggers-list" class="automation-list"></div>
        </div>
        <div class="automation-panel hidden" data-panel="aliases">${toolbar(
          '+ Add Alias',
          'alias',
          `
          <button id="alias-wizard-btn" class="btn-secondary">Wizard</button>`,
        )}
          <div id="aliases-list" class="automation-list"></div>
        </div>
        <div class="automation-panel hidden" data-panel="timers">${toolbar('+ Add Timer', 'timer')}
          <div id="timers-list" class="automation-list"></div>
        </div>
        <div class="automation-panel hidden" data-panel="vitals">${toolbar('+ Add Vitals Trigger', 'vitals')}
          <div id="vitals-list" class="automation-list"></div>
        </div>
        <div class="automation-panel hidden" data-panel="guide">${GUIDE}
        </div>
      </div>
    </div>
  </div>

  <div id="trigger-editor-modal" class="modal hidden automation-editor">
    <div class="modal-content modal-wide">
      <div class="modal-header"><h2 id="tg-title">New Trigger</h2>${close('trigger-editor-modal')}</div>
      <div class="modal-body">
        <label>Name <input type="text" id="tg-name"></label>
        <label>Pattern <input type="text" id="tg-pattern" spellcheck="false"></label>
        <label><input type="checkbox" id="tg-regex"> Regex</label>
        <label>Group <input type="text" id="tg-group"></label>
        <label><input type="checkbox" id="tg-enabled"> Enabled</label>
        <fieldset class="automation-delay"><legend>Response Delay</legend>
          <label><input type="checkbox" id="tg-delay-enabled"> Enable delay</label>
          <label>Min (ms) <input type="number" id="tg-delay-min" min="0"></label>
          <label>Max (ms) <input type="number" id="tg-delay-max" min="0"></label>
        </fieldset>${ACTIONS_FIELD('tg')}
      </div>${footer('tg')}
    </div>
  </div>

  <div id="alias-editor-modal" class="modal hidden automation-editor">
    <div class="modal-content">
      <div class="modal-header"><h2 id="ae-title">New Alias</h2>${close('alias-editor-modal')}</div>
      <div class="modal-body">
        <label>Name <input type="text" id="ae-name"></label>
        <label>Pattern <input type="text" id="ae-pattern" placeholder="e.g. kb" spellcheck="false"></label>
        <label><input type="checkbox" id="ae-regex"> Regex</label>
        <label>Expansion <input type="text" id="ae-expansion" placeholder="e.g. kill bandits" spellcheck="false"></label>
        <label>Group <input type="text" id="ae-group"></label>
        <label><input type="checkbox" id="ae-enabled"> Enabled</label>
      </div>${footer('ae')}
    </div>
  </div>

  <div id="timer-editor-modal" class="modal hidden automation-editor">
    <div class="modal-content modal-wide">
      <div class="modal-header"><h2 id="tm-title">New Timer</h2>${close('timer-editor-modal')}</div>
      <div class="modal-body">
        <label>Name <input type="text" id="tm-name"></label>
        <label>Group <input type="text" id="tm-group"></label>
        <label><input type="checkbox" id="tm-enabled"> Enabled</label>
        <label>Duration (seconds) <input type="number" id="tm-duration" step="0.1"></label>
        <label><input type="checkbox" id="tm-repeating"> Repeating</label>
        <label>Max repeats (0=unlimited) <input type="number" id="tm-max-repeats" min="0"></label>
        <label><input type="checkbox" id="tm-auto-start"> Auto-start on connect</label>${ACTIONS_FIELD('tm')}
        <div class="hidden" aria-hidden="true">
          <input type="checkbox" id="tm-random">
          <input type="number" id="tm-min-duration">
          <input type="number" id="tm-max-duration">
          <input type="checkbox" id="tm-warning-enabled">
          <input type="number" id="tm-warning-offset">
          <div id="tm-warning-actions"></div>
        </div>
      </div>${footer('tm')}
    </div>
  </div>

  <div id="vitals-editor-modal" class="modal hidden automation-editor">
    <div class="modal-content modal-wide">
      <div class="modal-header"><h2 id="ve-title">New Vitals Trigger</h2>${close('vitals-editor-modal')}</div>
      <div class="modal-body">
        <label>Name <input type="text" id="ve-name"></label>
        <label>Field <select id="ve-field"></select></label>
        <label>Comparison <select id="ve-comparison"></select></label>
        <label>Value <input type="number" id="ve-value" step="0.1"></label>
        <label><input type="checkbox" id="ve-percentage"> As percentage of max</label>
        <label><input type="checkbox" id="ve-enabled"> Enabled</label>
        <label>Cooldown (seconds) <input type="number" id="ve-cooldown" step="0.1"></label>${ACTIONS_FIELD('ve')}
      </div>${footer('ve')}
    </div>
  </div>
`;
