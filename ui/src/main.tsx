import { render } from "preact";
import { HuntView } from "./hunt/HuntView";
import { MainView } from "./main/MainView";
import "./styles.css";

const kFontStylesheet =
  "https://fonts.googleapis.com/css2?family=Fraunces:opsz,wght@9..144,500&family=Geist:wght@400;500;600&family=Geist+Mono:wght@400;500&display=swap";

// The web fonts are added from here rather than by a link in the page's head: a stylesheet the parser meets
// blocks the first drawing until it loads or fails, and the font service may be unreachable. Added by script it
// never delays the page, which draws in the fallback families until (and unless) the fonts arrive.
function loadWebFonts() {
  const link = document.createElement("link");
  link.rel = "stylesheet";
  link.href = kFontStylesheet;
  document.head.appendChild(link);
}

const view = new URLSearchParams(window.location.search).get("view");
const root = document.getElementById("root");
if (root) render(view === "hunt" ? <HuntView /> : <MainView />, root);
loadWebFonts();
