// Keeps a part of the window that fails to render from taking the rest with
// it: the failure is shown in its place with a retry, and the sidebar, the
// tabs and "Pause All" stay usable.

import { Component, type ErrorInfo, type ReactNode } from "react";

import { errorText } from "../core";
import "../styles/forms.css";

interface Props {
  // What failed, in words: "Settings", "AI Chat", "Order ticket".
  name: string;
  children?: ReactNode;
  // Shown around the failure, so a modal's failure still sits in a modal.
  className?: string;
  onClose?: () => void;
}

interface State {
  error: unknown;
  failed: boolean;
  attempt: number;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, failed: false, attempt: 0 };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error(`${this.props.name} failed to render:`, error, info.componentStack);
  }

  retry = () => this.setState((s) => ({ error: null, failed: false, attempt: s.attempt + 1 }));

  render() {
    if (!this.state.failed) {
      // A retry mounts the part afresh rather than reusing what broke.
      return <BoundaryBody key={this.state.attempt}>{this.props.children}</BoundaryBody>;
    }
    return (
      <div className={this.props.className ? `boundary-failure ${this.props.className}` : "boundary-failure"} role="alert" data-boundary={this.props.name}>
        <div className="boundary-title">{this.props.name} could not be shown</div>
        <div className="boundary-message">{errorText(this.state.error)}</div>
        <div className="boundary-actions">
          <button type="button" className="btn-sm" onClick={this.retry}>
            Retry
          </button>
          {this.props.onClose && (
            <button type="button" className="btn-ghost-sm" onClick={this.props.onClose}>
              Close
            </button>
          )}
        </div>
      </div>
    );
  }
}

function BoundaryBody({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}
