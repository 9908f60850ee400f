import type { ComponentChildren, JSX } from "preact";

/** The product's mark: a lavender rounded square with the monogram and a small sparkle. */
export function Logo({ size = 28 }: { size?: 40 | 28 | 22 }) {
  return (
    <svg class="logo" width={size} height={size} viewBox="0 0 36 36" aria-hidden="true" focusable="false">
      <rect width="36" height="36" rx="11" fill="#8C8DFF" />
      <g transform="translate(7 7) scale(0.9167)">
        <path
          d="M15.5 5.5H7v13h8.5M7 12h6.5"
          fill="none"
          stroke="#0D0E10"
          stroke-width="2.6"
          stroke-linecap="round"
          stroke-linejoin="round"
        />
        <path d="M20 1.5l1 2.5 2.5 1-2.5 1-1 2.5-1-2.5-2.5-1 2.5-1z" fill="#0D0E10" />
      </g>
    </svg>
  );
}

export function Brand({ logo, children }: { logo?: 40 | 28 | 22; children: ComponentChildren }) {
  return (
    <header class="brand">
      <Logo size={logo} />
      {children}
    </header>
  );
}

interface ToggleRowProps {
  label: string;
  detail: string;
  checked: boolean;
  onToggle: (next: boolean) => void;
}

/** A settings row whose whole line flips its switch. The switch shows the program's value, never a guess. */
export function ToggleRow({ label, detail, checked, onToggle }: ToggleRowProps) {
  const change = (event: JSX.TargetedEvent<HTMLInputElement>) => {
    const next = event.currentTarget.checked;
    // The answer of the command decides what the switch shows, so a failed call leaves it as it was.
    event.currentTarget.checked = checked;
    onToggle(next);
  };
  return (
    <label class="row toggle-row">
      <span class="row-text">
        <span class="row-label">{label}</span>
        <span class="row-detail">{detail}</span>
      </span>
      <input type="checkbox" class="switch" role="switch" checked={checked} aria-checked={checked} onChange={change} />
    </label>
  );
}
